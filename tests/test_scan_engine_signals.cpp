// The script engine stops its threads with a signal while it collects; the
// core decodes each write slice on the same thread, between calls into the
// script, with a JSON parser that reads errno to tell an integer from an
// overflow. A handler that left errno changed turned whole numbers into
// fractions now and then, and a session's write was refused.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "scan/parse_script.hpp"

namespace {

using nlohmann::json;

// Each parse allocates enough for the engine to collect often, and hands
// back slices of large whole numbers.
constexpr const char* kAllocatingScript = R"JS(
var threadkeepIndex = {
  sidecarOf: function () { return ''; },
  indexSource: function (agent, path, stamp, text) {
    var kept = [];
    for (var i = 0; i < 60000; i++) kept.push({ i: i, s: 'value ' + i });
    var slices = [];
    for (var s = 0; s < 4; s++) {
      var messages = [];
      for (var m = 0; m < 200; m++) messages.push({ messageIndex: m, at: 1735689600123 + s * 1000 + m });
      slices.push(JSON.stringify({ messages: messages, kept: kept.length }));
    }
    return {
      outcome: '{}',
      nextWrite: function () { return slices.length > 0 ? slices.shift() : null; }
    };
  }
};
)JS";

TEST(ScanEngineSignals, WholeNumbersStayWholeWhileTheEngineStopsItsThreads) {
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<int> fractions(kThreads, 0);
  std::vector<int> changed_errno(kThreads, 0);
  std::vector<std::string> errors(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto script = tk::scan::ParseScript::load(kAllocatingScript);
      if (!script) {
        errors[t] = script.error();
        return;
      }
      const auto take = [&](std::string slice) {
        for (int i = 0; i < 20000; ++i) {
          errno = 0;
          (void)std::strtoull("1735689600123", nullptr, 10);
          if (errno != 0) ++changed_errno[t];
        }
        const json decoded = json::parse(slice);
        for (const json& message : decoded.at("messages")) {
          if (!message.at("at").is_number_integer()) ++fractions[t];
        }
        return true;
      };
      for (int round = 0; round < 40; ++round) {
        auto outcome = (*script)->index("x", "/p", "s", "text", {}, take);
        if (!outcome) errors[t] = outcome.error();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(errors[t], "") << "thread " << t;
    EXPECT_EQ(fractions[t], 0) << "thread " << t;
    EXPECT_EQ(changed_errno[t], 0) << "thread " << t;
  }
}

}  // namespace
