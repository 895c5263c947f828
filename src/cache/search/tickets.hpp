#pragma once
// Searches in flight, so that a newer query can stop older ones at once.
// A search with a query id registers itself with its connections; cancelling
// an id (or starting a search with a higher one) marks every registered
// search with that id or a lower one and interrupts its connections.

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tk {

// The counters a test build shows: searches now running, and searches that
// ended early because a newer query superseded them.
struct SearchTicketCounts {
  std::int64_t running = 0;
  std::int64_t interrupted = 0;
  std::int64_t completed = 0;
};
SearchTicketCounts search_ticket_counts();

// Stops every running search whose query id is `query_id` or lower.
void cancel_searches_up_to(std::int64_t query_id);

// One search's registration; registers on construction and leaves on
// destruction. Without a query id it only counts.
class SearchTicket {
 public:
  explicit SearchTicket(std::optional<std::int64_t> query_id);
  ~SearchTicket();
  SearchTicket(const SearchTicket&) = delete;
  SearchTicket& operator=(const SearchTicket&) = delete;

  [[nodiscard]] bool cancelled() const { return state_->cancelled.load(std::memory_order_relaxed); }
  [[nodiscard]] const std::atomic<bool>* cancelled_flag() const { return &state_->cancelled; }

  // Connections that a cancel interrupts; each must stay open until removed.
  void add_connection(sqlite3* db);
  void remove_connection(sqlite3* db);

  // The search ends; interrupted when it was cancelled before its answer.
  void finish();

  struct State {
    std::optional<std::int64_t> query_id;
    std::atomic<bool> cancelled{false};
    std::mutex mutex;  // guards connections against a cancel while they close
    std::vector<sqlite3*> connections;
  };

 private:
  std::shared_ptr<State> state_;
  bool finished_ = false;
};

// The test build's hook, run at the start of every search with its ticket
// (it makes searches slow enough to be superseded); null otherwise.
using SearchStartHook = void (*)(const SearchTicket& ticket);
void set_search_start_hook(SearchStartHook hook);
SearchStartHook search_start_hook();

// The text a cancelled search answers with.
inline constexpr const char* kSearchInterrupted = "interrupted";

}  // namespace tk
