// Usage and activity rows follow the cached sessions, and load_insights sums
// them per bucket, agent, model and project.

#include <algorithm>
#include <cstdlib>

#include "test_cache_support.hpp"
#include "commands.hpp"

namespace tk::testing {
namespace {

// The tests write small sessions into the cache with cache_sessions_blocking, then check what
// load_insights_blocking sums from them or which rows the usage and activity tables still hold.
// The builders stack up: usage and response make the token figures, timed wraps them in a message,
// of and ending make the session around it. Times are offsets from this one instant, so expected
// days can be worked out by hand. The last two tests go through run_command with JSON text
// instead, to check how arguments are decoded and refused.
constexpr std::int64_t kJun1 = 1748736000000;  // 2025-06-01T00:00:00Z, a Sunday
constexpr std::int64_t kDay = 86400000;

// Gives 0 for a total nobody stated, so that it can be printed. A check that must tell null from 0
// has to look at the optional itself.
std::int64_t known(const std::optional<std::int64_t>& value) { return value.value_or(0); }

// Sets just these four fields and leaves the rest of MessageUsage at its defaults, which is why
// the cache and reasoning totals are expected to be null. A cost left out means the log stated
// none, so the cost has to come from a price or stay unknown.
MessageUsage usage(std::optional<std::string> model, std::optional<std::int64_t> input,
                   std::optional<std::int64_t> output, std::optional<double> cost = std::nullopt) {
  MessageUsage u;
  u.model = std::move(model);
  u.input_tokens = input;
  u.output_tokens = output;
  u.cost_usd = cost;
  return u;
}

// The index gives both the position and the message id, so index 2 makes "m2". Without a time the
// message has to borrow its day from the session, and without usage it counts as a message but
// adds no tokens.
CachedMessage timed(std::int64_t index, std::string role, std::optional<std::int64_t> at,
                    std::optional<MessageUsage> u = std::nullopt) {
  CachedMessage m = message("m" + std::to_string(index), index, std::move(role), "text");
  m.at_ms = at;
  m.usage = std::move(u);
  return m;
}

// Every session starts at 08:00 on 2025-06-01 whatever the times of its messages. That start
// decides the day only for messages that have no time of their own.
CacheSession of(std::string id, std::string agent, std::string project) {
  CacheSession s = session(std::move(id), "Title");
  s.agent = std::move(agent);
  s.project = std::move(project);
  s.started_at = "2025-06-01T08:00:00Z";
  return s;
}

// Reaches 180 days to each side of June 1, from 2024-12-03 to 2025-11-28, so all the data in these
// tests falls inside. Tests narrow the returned query where they need a filter or a shorter range.
InsightsQuery year(std::string bucket = "day") {
  InsightsQuery q;
  q.from_ms = kJun1 - 180 * kDay;
  q.to_ms = kJun1 + 180 * kDay;
  q.bucket = std::move(bucket);
  return q;
}

class CacheInsightsTest : public CacheTest {
 protected:
  // The zone is fixed because a local day elsewhere may begin at another instant: west of
  // Greenwich kJun1 would still be May 31. The tzset call makes the C library take up the new TZ
  // value.
  void SetUp() override {
    CacheTest::SetUp();
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

TEST_F(CacheInsightsTest, SumsPerBucketAgentModelAndProjectWithUnknownsLeftUnknown) {
  // Worked sums: input 10 + 20 + 7 = 37, output 5 + 3 = 8, messages 4 + 2 + 2 = 8, of which 2 + 1
  // + 1 = 4 are the user's. Only the first opus message states a cost. The second, with 20 tokens,
  // and the gpt one, with 7 + 3, have neither a stated cost nor a price, which makes 2 unpriced
  // messages and 30 unpriced tokens.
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
  // Cuts the JSON after the first closing brace, which ends the totals because that object has no
  // object inside it. If there were no brace, npos + 1 wraps to 0 and the comparison fails against
  // an empty string.
  EXPECT_EQ(totals.substr(0, totals.find('}') + 1),
            "{\"totals\":{\"sessions\":3,\"messages\":8,\"userMessages\":4,\"inputTokens\":37,\"outputTokens\":8,"
            "\"cacheReadTokens\":null,\"cacheWriteTokens\":null,\"reasoningTokens\":null,\"cacheWrite1hTokens\":null,"
            "\"costMicros\":250000,\"statedCostMicros\":250000,\"unpricedMessages\":2,\"unpricedTokens\":30,"
            "\"costUsd\":0.25}")
      << "tokens nobody stated stay null";
  std::vector<std::string> buckets;
  // Keeps the report's own order, so the comparison also checks the sorting: by bucket first, then
  // by agent name.
  for (const auto& b : days.buckets) buckets.push_back(b.bucket + " " + b.agent + " " + std::to_string(b.totals.messages));
  EXPECT_EQ(buckets, (std::vector<std::string>{"2025-06-01 claude-code 2", "2025-06-01 cursor 2",
                                               "2025-06-02 claude-code 2", "2025-06-09 codex 2"}));
  ASSERT_EQ(days.models.size(), 2u);
  // Opus has 10 + 5 + 20 = 35 tokens against 10 for gpt. The cursor session names no model, so it
  // adds no third row.
  EXPECT_EQ(days.models[0].name, "opus");  // most tokens first
  EXPECT_EQ(days.models[0].totals.messages, 2);
  // The second opus message has no output count. It adds nothing to the sum and does not turn the
  // known 5 into null.
  EXPECT_EQ(days.models[0].totals.output_tokens, 5);
  ASSERT_EQ(days.projects.size(), 2u);
  EXPECT_EQ(days.projects[0].name, "api");
  // Sessions s1 and s3 share the project api although their agents differ.
  EXPECT_EQ(days.projects[0].totals.sessions, 2);

  struct Case {
    const char* bucket;
    std::vector<std::string> expected;
  };
  // Weeks are named by their Monday. June 1 is a Sunday and so belongs to the week of May 26,
  // while June 2 and June 9 are Mondays and open weeks of their own. By month everything falls
  // together, and claude-code gets 2 + 2 = 4.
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
  // Both filters must hold at once: s3 is in api too, but its agent is cursor, so the 4 messages
  // of s1 remain.
  EXPECT_EQ(expect_ok(load_insights_blocking(filtered)).totals.messages, 4);
  InsightsQuery early = year();
  // The range now ends at the start of June 3, which leaves out the codex session of June 9.
  early.to_ms = kJun1 + 2 * kDay;
  EXPECT_EQ(expect_ok(load_insights_blocking(early)).totals.sessions, 2);
}

TEST_F(CacheInsightsTest, RowsFollowTheirSessionThroughRewritesMovesAndPrunes) {
  // Counts table rows directly, since a leftover row could hide behind a total that happens to be
  // right.
  const auto usage_rows = [&] { return count("usage"); };
  expect_ok(cache_sessions_blocking({write_of("a", of("s1", "codex", "p"),
                                              {timed(0, "assistant", kJun1, usage("m", 1, 1)),
                                               timed(1, "assistant", kJun1, usage("m", 1, 1))})}));
  EXPECT_EQ(usage_rows(), 2);
  // Writing the source again leaves only the second write's rows.
  expect_ok(cache_sessions_blocking({write_of("a", of("s1", "codex", "p"), {timed(0, "assistant", kJun1, usage("m", 4, 4))})}));
  EXPECT_EQ(usage_rows(), 1);
  // A sum of 1 + 1 + 4 = 6 would mean that the first write's rows were still being counted.
  EXPECT_EQ(expect_ok(load_insights_blocking(year())).totals.input_tokens, 4);
  // The same session id from another source replaces it.
  expect_ok(cache_sessions_blocking({write_of("b", of("s1", "codex", "p"), {timed(0, "assistant", kJun1, usage("m", 9, 9))})}));
  EXPECT_EQ(column("SELECT source_key FROM usage"), std::vector<std::string>{"b"});
  EXPECT_EQ(column("SELECT DISTINCT source_key FROM activity"), std::vector<std::string>{"b"});
  // A source that no longer gives a session, and a prune, take theirs along.
  expect_ok(cache_sessions_blocking({write_of("b"), write_of("c", of("s2", "codex", "p"), {timed(0, "user", kJun1)})}));
  // Source b was written with no session, which drops its usage. Source c brings a user message
  // without usage, so it adds a row to activity and none to usage.
  EXPECT_EQ(usage_rows(), 0);
  EXPECT_EQ(count("activity"), 1);
  // The argument lists the sources to keep, so an empty list removes them all.
  expect_ok(prune_cache_blocking({}));
  EXPECT_EQ(count("activity"), 0);
}

// Adds the two ids by which a response is recognized when another session logs it again. Both
// count: the same response id under a different request id is a separate response.
MessageUsage response(std::string model, std::int64_t input, std::int64_t output, std::string id,
                      std::string request) {
  MessageUsage u = usage(std::move(model), input, output);
  u.response_id = std::move(id);
  u.request_id = std::move(request);
  return u;
}

// Sessions made by of all have the same start, so updated_at is what sets the earlier session
// apart from the later one in time.
CacheSession ending(std::string id, std::string project, std::string updated_at) {
  CacheSession s = of(std::move(id), "claude-code", std::move(project));
  s.updated_at = std::move(updated_at);
  return s;
}

// A resumed session repeats the first one's responses under the same ids
// (and times); each counts once, where it was first written.
TEST_F(CacheInsightsTest, AResponseLoggedInSeveralSessionsCountsOnceWhereItCameFirst) {
  const std::int64_t t0 = kJun1 + 3600000;
  // The first session states 100 + 200 = 300 input tokens, in project api.
  const auto original = [&] {
    return write_of("first.jsonl", ending("s1", "api", "2025-06-01T02:00:00Z"),
                    {timed(0, "user", t0), timed(1, "assistant", t0 + 1000, response("mystery", 100, 10, "msg_a", "req_a")),
                     timed(2, "assistant", t0 + 2000, response("mystery", 200, 20, "msg_b", "req_b"))});
  };
  // The resumed session repeats both responses with the same times and adds 7 + 5 = 12 input
  // tokens of its own two days later, in project web.
  const auto resumed = [&] {
    return write_of("resumed.jsonl", ending("s2", "web", "2025-06-03T09:00:00Z"),
                    {timed(0, "assistant", t0 + 1000, response("mystery", 100, 10, "msg_a", "req_a")),
                     timed(1, "assistant", t0 + 2000, response("mystery", 200, 20, "msg_b", "req_b")),
                     timed(2, "user", kJun1 + 2 * kDay), timed(3, "assistant", kJun1 + 2 * kDay, response("mystery", 7, 1, "msg_c", "req_c")),
                     // The same response id under another request is another request.
                     timed(4, "assistant", kJun1 + 2 * kDay, response("mystery", 5, 1, "msg_c", "req_d"))});
  };
  // Reduces a report to its input total and one line for each project. Only the part after the
  // total is sorted, so that the total stays first and the order of the projects in the report
  // does not matter.
  const auto figures = [&] {
    const InsightsReport report = expect_ok(load_insights_blocking(year()));
    std::vector<std::string> out{"total " + std::to_string(*report.totals.input_tokens)};
    for (const auto& p : report.projects) out.push_back(p.name + " " + std::to_string(known(p.totals.input_tokens)));
    std::sort(out.begin() + 1, out.end());
    return out;
  };
  // The total is 100 + 200 + 7 + 5 = 312. Counting the repeats again would give 612.
  const std::vector<std::string> expected{"total 312", "api 300", "web 12"};

  // Either order of writing gives the same figures; the later session keeps
  // only its own new usage.
  expect_ok(cache_sessions_blocking({resumed()}));
  // Until this write the resumed session is the only holder of all four responses. The original
  // arriving later must still take back the two that came first in it.
  expect_ok(cache_sessions_blocking({original()}));
  EXPECT_EQ(figures(), expected) << "original written second";
  expect_ok(cache_sessions_blocking({original(), resumed()}));
  EXPECT_EQ(figures(), expected) << "both rewritten";
  InsightsQuery one_session = year();
  one_session.session = "s2";
  // Repeats are settled across all sessions and not within the filter: asked for alone, s2 still
  // has 7 + 5 = 12 and not 312.
  EXPECT_EQ(expect_ok(load_insights_blocking(one_session)).totals.input_tokens, 12);

  // When the first session goes, its responses count in the one that is left.
  expect_ok(prune_cache_blocking({"resumed.jsonl"}));
  // Project api is gone altogether here, because no session of it is left. After the rewrite
  // further down, s1 still has a user message, so api stays in the list with 0.
  EXPECT_EQ(figures(), (std::vector<std::string>{"total 312", "web 312"}));
  expect_ok(cache_sessions_blocking({original()}));
  EXPECT_EQ(figures(), expected) << "the first session back";
  // A rewrite of the first without those responses hands them on too.
  expect_ok(cache_sessions_blocking({write_of("first.jsonl", ending("s1", "api", "2025-06-01T02:00:00Z"),
                                              {timed(0, "user", t0)})}));
  EXPECT_EQ(figures(), (std::vector<std::string>{"total 312", "api 0", "web 312"}));
}

TEST_F(CacheInsightsTest, CostIsPricedStatedOrUnpricedAndNeverZeroForAnUnknownModel) {
  // One message for each way a cost can come about. The first states its own, the second is priced
  // by its model name, the third has a model without a price, and the last names no model at all.
  MessageUsage stated = usage("some-agent-model", 1000, 100, 0.0123456);
  MessageUsage priced = usage("claude-sonnet-4-5", 1000, 500);
  MessageUsage unknown = usage("house-model-9", 40, 2);
  MessageUsage nameless = usage(std::nullopt, 3, 0);
  expect_ok(cache_sessions_blocking({
      write_of("a", of("s1", "opencode", "p"), {timed(0, "assistant", kJun1, stated), timed(1, "assistant", kJun1, priced)}),
      write_of("b", of("s2", "codex", "q"), {timed(0, "assistant", kJun1 + kDay, unknown), timed(1, "assistant", kJun1 + kDay, nameless)}),
  }));
  const InsightsReport report = expect_ok(load_insights_blocking(year()));
  // $3 and $15 per million: 3,000 + 7,500 micro-dollars; the stated cost rounded.
  EXPECT_EQ(report.totals.cost_micros, 10500 + 12346);
  EXPECT_EQ(report.totals.stated_cost_micros, 12346);
  EXPECT_EQ(report.totals.unpriced_messages, 2);
  // The sum is 40 + 2 from house-model-9 and 3 + 0 from the nameless message. The nameless one
  // counts here but cannot appear in the list of unpriced models.
  EXPECT_EQ(report.totals.unpriced_tokens, 45);
  EXPECT_EQ(report.unpriced_models, std::vector<std::string>{"house-model-9"});
  // Buckets and rows add up to the totals exactly.
  std::int64_t bucket_sum = 0;
  // June 2 holds nothing but unpriced messages, so its cost may be absent and is then taken as 0.
  for (const auto& b : report.buckets) bucket_sum += b.totals.cost_micros.value_or(0);
  EXPECT_EQ(bucket_sum, *report.totals.cost_micros);
  for (const auto& m : report.models) {
    if (m.name == "house-model-9") EXPECT_EQ(m.totals.cost_micros, std::nullopt) << "unpriced, not $0";
  }
  EXPECT_FALSE(report.price_table_date.empty());
  EXPECT_EQ(report.first_day, "2025-06-01");
  EXPECT_EQ(report.last_day, "2025-06-02");

  // The data's range ignores the filters; the filters narrow everything else.
  InsightsQuery filtered = year();
  // The message with the stated cost drops out by its model and house-model-9 by its agent, codex.
  // One priced message of June 1 is left, yet last_day must still say June 2.
  filtered.models = {"claude-sonnet-4-5", "house-model-9"};
  filtered.agents = {"opencode"};
  const InsightsReport narrowed = expect_ok(load_insights_blocking(filtered));
  EXPECT_EQ(narrowed.totals.cost_micros, 10500);
  EXPECT_EQ(narrowed.totals.unpriced_messages, 0);
  EXPECT_EQ(narrowed.last_day, "2025-06-02");
}

TEST_F(CacheInsightsTest, CommandChecksItsArguments) {
  const Command* command = find_command("load_insights");
  ASSERT_NE(command, nullptr);
  struct Case {
    const char* arguments;
    const char* error;  // empty for success
  };
  // The first two must pass: one with a single agent and a full time, one with the list forms.
  // Each later entry breaks one thing. 2025-02-30 has the right shape but is no day of the
  // calendar, and in the last entry both dates are good and only their order is wrong.
  const Case cases[] = {
      {R"({"from":"2025-01-01","to":"2025-12-31T23:59:59.999Z","bucket":"month","agent":"codex"})", ""},
      {R"({"from":"2025-01-01","to":"2025-12-31","bucket":"day","agents":["codex","claude-code"],"projects":["p"],"models":["m"],"session":"s"})",
       ""},
      {R"({"from":"2025-01-01","to":"2025-12-31","bucket":"day","agents":["nobody"]})",
       "argument `agents` of command load_insights: element 0 must be an agent id"},
      {R"({"from":"2025-01-01","to":"2025-12-31","bucket":"day","models":"m"})",
       "argument `models` of command load_insights must be an array of text"},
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
  // Stops inside an open message object, so each case can put its own member there. The loop then
  // closes the message, the messages, the write, the writes and the whole object.
  const std::string head =
      R"({"writes":[{"sourceKey":"a","sourceStamp":"s","parserVersion":1,"ok":true,"messages":[{"messageId":"m","messageIndex":0,"role":"assistant","text":"t",)";
  struct Case {
    const char* member;
    const char* error;
  };
  // A number of the wrong kind and one out of range are told apart: -1 is an integer but negative,
  // 1.5 is no integer at all. Every error gives the path to the member, with the positions in both
  // arrays.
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
