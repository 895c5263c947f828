#pragma once
// The core's own log domain ("threadkeep"): warnings of work nobody waits on
// (a scan's failed sources, a prune, an index build, the watcher), so that
// they reach the journal with the program's name. Failures that can repeat
// once per source go through a throttle, so that a home of thousands of bad
// files leaves a few lines and a count, not thousands of lines.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string_view>

namespace tk::log {

inline constexpr const char* kDomain = "threadkeep";

// One warning line in the domain (control characters escaped).
void warning(std::string_view text);

// At most `burst` lines per `window`; the lines held back are counted and
// the count is logged before the next line let through.
class Throttle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Throttle(std::size_t burst = 20, Clock::duration window = std::chrono::minutes(1)) : burst_(burst), window_(window) {}

  void warning(std::string_view text, Clock::time_point now = Clock::now());

 private:
  std::mutex mutex_;
  std::size_t burst_;
  Clock::duration window_;
  Clock::time_point window_start_{};
  std::size_t logged_in_window_ = 0;
  std::size_t held_back_ = 0;
};

}  // namespace tk::log
