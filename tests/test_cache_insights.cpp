// Usage and activity rows follow the cached sessions, and load_insights sums
// them per bucket, agent, model and project.

#include <cstdlib>

#include "test_cache_support.hpp"
#include "commands.hpp"

namespace tk::testing {
namespace {

constexpr std::int64_t kJun1 = 1748736000000;  // 2025-06-01T00:00:00Z, a Sunday
constexpr std::int64_t kDay = 86400000;

MessageUsage usage(std::optional<std::string> model, std::optional<std::int64_t> input,
                   std::optional<std::int64_t> output, std::optional<double> cost = std::nullopt) {
  MessageUsage u;
  u.model = std::move(model);
  u.input_tokens = input;
  u.output_tokens = output;
  u.cost_usd = cost;
  return u;
}

CachedMessage timed(std::int64_t index, std::string role, std::optional<std::int64_t> at,
                    std::optional<MessageUsage> u = std::nullopt) {
  CachedMessage m = message("m" + std::to_string(index), index, std::move(role), "text");
  m.at_ms = at;
  m.usage = std::move(u);
  return m;
}

CacheSession of(std::string id, std::string agent, std::string project) {
  CacheSession s = session(std::move(id), "Title");
  s.agent = std::move(agent);
  s.project = std::move(project);
  s.started_at = "2025-06-01T08:00:00Z";
  return s;
}

InsightsQuery year(std::string bucket = "day") {
  InsightsQuery q;
  q.from_ms = kJun1 - 180 * kDay;
  q.to_ms = kJun1 + 180 * kDay;
  q.bucket = std::move(bucket);
  return q;
}

class CacheInsightsTest : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

TEST_F(CacheInsightsTest, SumsPerBucketAgentModelAndProjectWithUnknownsLeftUnknown) {
  expect_ok(cache_sessions_blocking({
      write_of("a", of("s1", "claude-code", "api"),
               {timed(0, "user", kJun1), timed(1, "assistant", kJun1 + 1000, usage("opus", 10, 5, 0.25)),
                timed(2, "user", kJun1 + kDay), timed(3, "assistant", kJun1 + kDay, usage("opus", 20, std::nullopt))}),
      write_of("b", of("s2", "codex", "web"),
               {timed(0, "user", kJun1 + 8 * kDay), timed(1, "assistant", kJun1 + 8 * kDay, usage("gpt", 7, 3))}),
      // No usage and no times of its own: every message counts on the session's start day.
      write_of("c", of("s3", "cursor", "api"), {timed(0, "user", std::nullopt), timed(1, "assistant", std::nullopt)}),
  }));
  const InsightsReport days = expect_ok(load_insights_blocking(year("day")));
  const std::string totals = to_json(days);
  EXPECT_EQ(totals.substr(0, totals.find('}') + 1),
            "{\"totals\":{\"sessions\":3,\"messages\":8,\"userMessages\":4,\"inputTokens\":37,\"outputTokens\":8,"
            "\"cacheReadTokens\":null,\"cacheWriteTokens\":null,\"reasoningTokens\":null,\"cacheWrite1hTokens\":null,"
            "\"costMicros\":250000,\"statedCostMicros\":250000,\"unpricedMessages\":2,\"unpricedTokens\":30,"
            "\"costUsd\":0.25}")
      << "tokens nobody stated stay null";
  std::vector<std::string> buckets;
  for (const auto& b : days.buckets) buckets.push_back(b.bucket + " " + b.agent + " " + std::to_string(b.totals.messages));
  EXPECT_EQ(buckets, (std::vector<std::string>{"2025-06-01 claude-code 2", "2025-06-01 cursor 2",
                                               "2025-06-02 claude-code 2", "2025-06-09 codex 2"}));
  ASSERT_EQ(days.models.size(), 2u);
  EXPECT_EQ(days.models[0].name, "opus");  // most tokens first
  EXPECT_EQ(days.models[0].totals.messages, 2);
  EXPECT_EQ(days.models[0].totals.output_tokens, 5);
  ASSERT_EQ(days.projects.size(), 2u);
  EXPECT_EQ(days.projects[0].name, "api");
  EXPECT_EQ(days.projects[0].totals.sessions, 2);

  struct Case {
    const char* bucket;
    std::vector<std::string> expected;
  };
  for (const Case& c : {Case{"week", {"2025-05-26 claude-code 2", "2025-05-26 cursor 2", "2025-06-02 claude-code 2",
                                      "2025-06-09 codex 2"}},
                        Case{"month", {"2025-06-01 claude-code 4", "2025-06-01 codex 2", "2025-06-01 cursor 2"}}}) {
    std::vector<std::string> got;
    for (const auto& b : expect_ok(load_insights_blocking(year(c.bucket))).buckets) {
      got.push_back(b.bucket + " " + b.agent + " " + std::to_string(b.totals.messages));
    }
    EXPECT_EQ(got, c.expected) << c.bucket;
  }

  InsightsQuery filtered = year();
  filtered.projects = {"api"};
  filtered.agents = {"claude-code"};
  EXPECT_EQ(expect_ok(load_insights_blocking(filtered)).totals.messages, 4);
  InsightsQuery early = year();
  early.to_ms = kJun1 + 2 * kDay;
  EXPECT_EQ(expect_ok(load_insights_blocking(early)).totals.sessions, 2);
}

TEST_F(CacheInsightsTest, RowsFollowTheirSessionThroughRewritesMovesAndPrunes) {
  const auto usage_rows = [&] { return count("usage"); };
  expect_ok(cache_sessions_blocking({write_of("a", of("s1", "codex", "p"),
                                              {timed(0, "assistant", kJun1, usage("m", 1, 1)),
                                               timed(1, "assistant", kJun1, usage("m", 1, 1))})}));
  EXPECT_EQ(usage_rows(), 2);
  // Writing the source again leaves only the second write's rows.
  expect_ok(cache_sessions_blocking({write_of("a", of("s1", "codex", "p"), {timed(0, "assistant", kJun1, usage("m", 4, 4))})}));
  EXPECT_EQ(usage_rows(), 1);
  EXPECT_EQ(expect_ok(load_insights_blocking(year())).totals.input_tokens, 4);
  // The same session id from another source replaces it.
  expect_ok(cache_sessions_blocking({write_of("b", of("s1", "codex", "p"), {timed(0, "assistant", kJun1, usage("m", 9, 9))})}));
  EXPECT_EQ(column("SELECT source_key FROM usage"), std::vector<std::string>{"b"});
  EXPECT_EQ(column("SELECT DISTINCT source_key FROM activity"), std::vector<std::string>{"b"});
  // A source that no longer gives a session, and a prune, take theirs along.
  expect_ok(cache_sessions_blocking({write_of("b"), write_of("c", of("s2", "codex", "p"), {timed(0, "user", kJun1)})}));
  EXPECT_EQ(usage_rows(), 0);
  EXPECT_EQ(count("activity"), 1);
  expect_ok(prune_cache_blocking({}));
  EXPECT_EQ(count("activity"), 0);
}

TEST_F(CacheInsightsTest, CommandChecksItsArguments) {
  const Command* command = find_command("load_insights");
  ASSERT_NE(command, nullptr);
  struct Case {
    const char* arguments;
    const char* error;  // empty for success
  };
  const Case cases[] = {
      {R"({"from":"2025-01-01","to":"2025-12-31T23:59:59.999Z","bucket":"month","agent":"codex"})", ""},
      {R"({"to":"2025-12-31","bucket":"day"})", "argument `from` of command load_insights is missing"},
      {R"({"from":"yesterday","to":"2025-12-31","bucket":"day"})",
       "argument `from` of command load_insights must be an ISO 8601 time"},
      {R"({"from":"2025-02-30","to":"2025-12-31","bucket":"day"})",
       "argument `from` of command load_insights must be an ISO 8601 time"},
      {R"({"from":"2025-01-01","to":"2025-12-31","bucket":"year"})",
       "argument `bucket` of command load_insights must be \"day\", \"week\" or \"month\""},
      {R"({"from":"2025-01-01","to":"2025-12-31","bucket":"day","project":7})",
       "argument `project` of command load_insights must be text"},
      {R"({"from":"2025-12-31","to":"2025-01-01","bucket":"day"})",
       "argument `to` of command load_insights is before `from`"},
  };
  for (const Case& c : cases) {
    const Answer answer = run_command(*command, c.arguments, {});
    if (*c.error == '\0') {
      EXPECT_TRUE(answer.ok) << c.arguments << ": " << answer.text;
    } else {
      EXPECT_FALSE(answer.ok) << c.arguments;
      EXPECT_EQ(answer.text, c.error);
    }
  }
}

TEST_F(CacheInsightsTest, CacheWritesDecodeUsageStrictly) {
  const Command* command = find_command("cache_sessions");
  const std::string head =
      R"({"writes":[{"sourceKey":"a","sourceStamp":"s","parserVersion":1,"ok":true,"messages":[{"messageId":"m","messageIndex":0,"role":"assistant","text":"t",)";
  struct Case {
    const char* member;
    const char* error;
  };
  const Case cases[] = {
      {R"("at":1748736000000,"usage":{"model":"m","inputTokens":1,"costUsd":0.5})", ""},
      {R"("usage":{"inputTokens":-1})", "writes[0].messages[0].usage.inputTokens must be a non-negative integer"},
      {R"("usage":{"outputTokens":1.5})", "writes[0].messages[0].usage.outputTokens must be integer"},
      {R"("usage":{"costUsd":"1"})", "writes[0].messages[0].usage.costUsd must be a non-negative number"},
      {R"("usage":[])", "writes[0].messages[0].usage must be an object"},
      {R"("at":"now")", "writes[0].messages[0].at must be integer"},
  };
  for (const Case& c : cases) {
    const Answer answer = run_command(*command, head + c.member + "}]}]}", {});
    if (*c.error == '\0') {
      EXPECT_TRUE(answer.ok) << answer.text;
    } else {
      EXPECT_EQ(answer.text, std::string("invalid argument of command cache_sessions: ") + c.error);
    }
  }
}

}  // namespace
}  // namespace tk::testing
