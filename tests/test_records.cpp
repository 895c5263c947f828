// The records that cross the bridge: strict decoding that names the member,
// encoding with every member in its fixed order.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "records.hpp"

namespace {

using nlohmann::json;

// Holds just the members a write cannot do without. Tests add to it or break it, so a new required
// member has to be added here as well.
json minimal_write() {
  return json{{"sourceKey", "/h/a.jsonl"}, {"sourceStamp", "f:1:2"}, {"parserVersion", 2}, {"ok", true}};
}

// Leaves out codeBlockCount on purpose of the defaults test, which expects a session without it to
// decode with a count of 0.
json full_session() {
  return json{{"sessionId", "codex:/h/a.jsonl"}, {"agent", "codex"},          {"title", "T"},
              {"project", "p"},                  {"cwd", "/w/p"},              {"startedAt", "2024-01-01T00:00:00.000Z"},
              {"updatedAt", "2024-01-02T00:00:00.000Z"},
              {"messageCount", 3},               {"userMessageCount", 1},      {"filePath", "/h/a.jsonl"}};
}

TEST(CacheWriteDecoding, MinimalWriteHasDefaults) {
  // The second argument is the path that error messages start with, so a fault can be traced to
  // its place in the batch.
  auto w = tk::decode_cache_write(minimal_write(), "writes[0]");
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(w->source_key, "/h/a.jsonl");
  EXPECT_EQ(w->skipped_lines, 0);
  EXPECT_FALSE(w->session.has_value());
  EXPECT_TRUE(w->messages.empty());
}

TEST(CacheWriteDecoding, SessionDefaultsAndNullSessionWithMessages) {
  json with_session = minimal_write();
  with_session["session"] = full_session();
  // A member the decoder does not know is ignored rather than refused.
  with_session["extra"] = "ignored";
  auto w = tk::decode_cache_write(with_session, "writes[0]");
  ASSERT_TRUE(w.ok()) << w.error();
  ASSERT_TRUE(w->session.has_value());
  EXPECT_EQ(w->session->code_block_count, 0);
  EXPECT_EQ(w->session->cwd, "/w/p");

  json null_session = minimal_write();
  // A null session reads the same as an absent one, and the messages beside it are still decoded.
  null_session["session"] = nullptr;
  null_session["messages"] = json::array({json{{"messageId", "m-0"}, {"messageIndex", 0}, {"role", "user"}, {"text", "x"}}});
  auto n = tk::decode_cache_write(null_session, "writes[0]");
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_FALSE(n->session.has_value());
  EXPECT_EQ(n->messages.size(), 1U);
  EXPECT_FALSE(n->messages[0].failed);
  // A missing exit code stays empty instead of becoming 0, which would read as a successful exit.
  EXPECT_FALSE(n->messages[0].exit_code.has_value());
}

TEST(CacheWriteDecoding, FailedToolMessagesKeepTheirExitCode) {
  json w = minimal_write();
  w["messages"] = json::array(
      {json{{"messageId", "t-1"}, {"messageIndex", 1}, {"role", "tool"}, {"text", "x"}, {"failed", true}, {"exitCode", 127}}});
  auto decoded = tk::decode_cache_write(w, "writes[0]");
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_TRUE(decoded->messages[0].failed);
  EXPECT_EQ(decoded->messages[0].exit_code, 127);

  // A string is not converted to a boolean. The error carries the full path, including the index
  // of the message.
  w["messages"][0]["failed"] = "yes";
  EXPECT_EQ(tk::decode_cache_write(w, "writes[0]").error(), "writes[0].messages[0].failed must be boolean");
}

TEST(CacheWriteDecoding, ErrorsNameTheMember) {
  struct Case {
    const char* label;
    std::function<void(json&)> mutate;
    const char* error;
  };
  // Each change breaks one rule. Null is refused for skippedLines although a null session is
  // accepted, and 1.5 is not cut down to 1. The value 18446744073709551615 is 2^64 - 1, which JSON
  // can carry as an unsigned number but int64 cannot hold; it must be reported, not wrapped round
  // to -1.
  const std::vector<Case> cases = {
      {"missing required", [](json& w) { w.erase("ok"); }, "writes[0].ok is missing"},
      {"wrong type", [](json& w) { w["parserVersion"] = "2"; }, "writes[0].parserVersion must be integer"},
      {"fraction is not an integer", [](json& w) { w["skippedLines"] = 1.5; }, "writes[0].skippedLines must be integer"},
      {"null optional integer", [](json& w) { w["skippedLines"] = nullptr; }, "writes[0].skippedLines must be integer"},
      {"too large for int64", [](json& w) { w["parserVersion"] = 18446744073709551615ULL; },
       "writes[0].parserVersion must be 64-bit integer"},
      {"session not an object", [](json& w) { w["session"] = 3; }, "writes[0].session must be an object"},
      {"session member", [](json& w) { w["session"] = full_session(); w["session"].erase("title"); },
       "writes[0].session.title is missing"},
      {"messages not an array", [](json& w) { w["messages"] = json::object(); }, "writes[0].messages must be an array"},
      {"message without role",
       [](json& w) { w["messages"] = json::array({json{{"messageId", "m"}, {"messageIndex", 0}, {"text", "x"}}}); },
       "writes[0].messages[0].role is missing"},
  };
  for (const auto& c : cases) {
    // Every case starts from a fresh write, so one change cannot hide or cause the error of the
    // next.
    json w = minimal_write();
    c.mutate(w);
    auto decoded = tk::decode_cache_write(w, "writes[0]");
    ASSERT_FALSE(decoded.ok()) << c.label;
    EXPECT_EQ(decoded.error(), c.error) << c.label;
  }
}

TEST(CacheWriteDecoding, OneBadWriteFailsTheBatch) {
  json batch = json::array({minimal_write(), minimal_write()});
  // Only the second write is broken, yet the whole batch fails, and the index in the error points
  // to it.
  batch[1]["messages"] = json::array({json{{"messageId", "m"}, {"messageIndex", 0}, {"text", "x"}}});
  auto decoded = tk::decode_cache_writes(batch, "writes");
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), "writes[1].messages[0].role is missing");
}

TEST(RecordEncoding, MembersInOrderAndWitnessOnlyWhenPresent) {
  // An absent witness is left out of the output altogether, not written as null.
  tk::LogFile plain{"codex", "/h/a.jsonl", "f:1:2", std::nullopt};
  EXPECT_EQ(tk::to_json(plain), R"({"agent":"codex","path":"/h/a.jsonl","stamp":"f:1:2"})");
  tk::LogFile witnessed{"dsh", "/h/s/a.jsonl", "f:1:2", "f:3:4"};
  EXPECT_EQ(tk::to_json(witnessed), R"({"agent":"dsh","path":"/h/s/a.jsonl","stamp":"f:1:2","witness":"f:3:4"})");

  // An empty message id and an index of -1 are written as they are, unlike the absent witness
  // above.
  tk::MessageHit title_hit{"s", "", -1, 1.5, "<mark>x</mark>", "T", "codex"};
  EXPECT_EQ(tk::to_json(title_hit),
            R"({"sessionId":"s","messageId":"","messageIndex":-1,"score":1.5,"snippet":"<mark>x</mark>","title":"T","agent":"codex"})");

  tk::CacheSnapshot snapshot;
  // The row is filled by position, so the order of the struct's fields matters here. The counts 1,
  // 2 and 3 differ so that swapped fields show up in the text.
  snapshot.summaries.push_back(tk::SessionSummaryRow{"k", "id", "a", "t", "p", "c", "s", "u", 1, 2, 3, "f", "st", 2});
  snapshot.sources.push_back(tk::SourceStateRow{"k", "st", 2, false, 4, "1700000000000"});
  snapshot.index_pending = true;
  // Comparing the whole text, not parsed JSON, is what fixes the order of the members. The aliases
  // were never set and still appear, as an empty array.
  EXPECT_EQ(tk::to_json(snapshot),
            R"({"summaries":[{"sourceKey":"k","id":"id","agent":"a","title":"t","project":"p","cwd":"c","startedAt":"s",)"
            R"("updatedAt":"u","messageCount":1,"userMessageCount":2,"codeBlockCount":3,"filePath":"f","sourceStamp":"st",)"
            R"("parserVersion":2}],"sources":[{"sourceKey":"k","sourceStamp":"st","parserVersion":2,"ok":false,)"
            R"("skippedLines":4,"updatedAt":"1700000000000"}],"indexPending":true,"aliases":[]})");
}

TEST(RecordEncoding, StringsAreEscapedAndAlwaysValidUtf8) {
  // Mixes characters that need escaping, a valid three-byte character and three bytes that are not
  // valid UTF-8: FF, and C0 AF, an overlong form.
  tk::LogFile f{"a", std::string("q\"\\\n\x01 \xE4\xB8\xAD \xFF\xC0\xAF end"), "s", std::nullopt};
  const std::string out = tk::to_json(f);
  // Each bad byte becomes its own U+FFFD, three in all, while the valid character passes through
  // unescaped. The replacement bytes sit in an ordinary literal between the raw ones because raw
  // strings do not process \x escapes.
  EXPECT_NE(out.find(R"("q\"\\\n\u0001 中 )" "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" R"( end")"), std::string::npos) << out;
  // The search above covers only the path, so this checks that the record as a whole still parses.
  EXPECT_TRUE(json::accept(out));
}

}  // namespace
