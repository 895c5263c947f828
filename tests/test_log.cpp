// The core's log domain: one line per warning however hostile its text, and
// a throttle that lets a burst through, counts the rest and says how many.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/journal.hpp"
#include "util/log.hpp"

namespace {

using namespace std::chrono_literals;
using tk::testing::JournalLines;

TEST(Log, AWarningIsOneLineInTheDomain) {
  JournalLines journal;
  tk::log::warning(std::string("cannot read \"a\nb\x1b[2J\": gone\0x", 29));
  EXPECT_EQ(journal.lines, (std::vector<std::string>{"cannot read \"a\\x0ab\\x1b[2J\": gone\\x00x"}));
}

TEST(Log, TheThrottleCountsWhatItHeldBackAndSaysSoWithTheNextLine) {
  JournalLines journal;
  tk::log::Throttle throttle(2, 60s);
  const auto start = tk::log::Throttle::Clock::time_point{} + 1h;
  for (int i = 0; i < 10'000; ++i) throttle.warning("bad " + std::to_string(i), start + std::chrono::milliseconds(i));
  EXPECT_EQ(journal.lines, (std::vector<std::string>{"bad 0", "bad 1"}));
  throttle.warning("later", start + 61s);
  throttle.warning("and again", start + 62s);
  EXPECT_EQ(journal.lines,
            (std::vector<std::string>{"bad 0", "bad 1", "9998 more warnings of this kind were not logged", "later", "and again"}));
}

}  // namespace
