// The MCP server's answers line by line: JSON-RPC errors for whatever a
// client sends wrong, version negotiation, and pages of a long session that
// stay within their size and lose nothing.

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "mcp/tools.hpp"
#include "test_cache_support.hpp"

namespace tk::testing {
namespace {

using nlohmann::json;

// Parses the reply to one line. A missing reply is recorded as a failure and gives a null value;
// an ASSERT cannot be used here because it needs a function that returns void.
json answer(const std::string& line) {
  const auto text = mcp::answer_line(line);
  EXPECT_TRUE(text) << line;
  return text ? json::parse(*text) : json();
}

// Builds a `tools/call` request. `dump` without an indent writes no line breaks and escapes those
// inside strings, so the result stays one line whatever the arguments hold.
std::string call(int id, const std::string& tool, const json& arguments) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
              {"params", {{"name", tool}, {"arguments", arguments}}}}
      .dump();
}

class McpTest : public CacheTest {
 protected:
  void fill(std::vector<CachedMessage> messages) {
    CacheSession s = session("codex:long", "Long");
    // Counted before the messages are moved away in the next statement; afterwards the size could
    // no longer be relied on.
    s.message_count = static_cast<std::int64_t>(messages.size());
    expect_ok(cache_sessions_blocking({write_of("/logs/long.jsonl", s, std::move(messages))}));
  }
};

TEST_F(McpTest, BadRequestsGetJsonRpcErrors) {
  fill({message("m0", 0, "user", "zebra")});
  struct Case {
    std::string line;
    int code;
  };
  // The codes are those of JSON-RPC: -32700 for text that is not JSON, -32600 for JSON that is no
  // valid request, -32601 for an unknown method, -32602 for bad parameters. An unknown tool gets
  // the last one, because the method `tools/call` itself exists. The limit 18446744073709551615 is
  // the largest unsigned 64-bit number, which a signed one cannot hold, so it has to be refused
  // before any conversion.
  const std::vector<Case> cases = {
      {"{not json", -32700},
      {"[1, 2]", -32600},
      {"42", -32600},
      {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", -32600},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", -32600},
      {R"({"jsonrpc":"2.0","id":1,"method":7})", -32600},
      {R"({"jsonrpc":"2.0","id":1,"method":"resources/write"})", -32601},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"arguments":{}}})", -32602},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_session","arguments":[]}})", -32602},
      {call(1, "delete_everything", json::object()), -32602},
      {call(1, "get_session", json::object()), -32602},
      {call(1, "get_session", {{"id", "no-such-session"}}), -32602},
      {call(1, "get_session", {{"id", 12}}), -32602},
      {call(1, "get_session", {{"id", ""}}), -32602},
      {call(1, "get_session", {{"id", "codex:long"}, {"page", "-3"}}), -32602},
      {call(1, "get_session", {{"id", "codex:long"}, {"from", 5}, {"to", 2}}), -32602},
      {call(1, "list_sessions", {{"limit", 1000000000000LL}}), -32602},
      {call(1, "list_sessions", {{"limit", 18446744073709551615ULL}}), -32602},
      {call(1, "list_sessions", {{"limit", 1.5}}), -32602},
      {call(1, "list_sessions", {{"agent", "no-such-agent"}}), -32602},
      {call(1, "search_sessions", {{"query", std::string(5000, 'a')}}), -32602},
      {call(1, "search_sessions", {{"query", "zebra"}, {"limit", -1}}), -32602},
      {call(1, "usage_summary", {{"by", "year"}}), -32602},
  };
  for (const auto& c : cases) {
    const json reply = answer(c.line);
    // Stops here if there is no error, since looking up an absent key in a constant object is
    // undefined.
    ASSERT_TRUE(reply.contains("error")) << c.line << " -> " << reply.dump();
    EXPECT_EQ(reply["error"]["code"], c.code) << c.line;
    EXPECT_EQ(reply["jsonrpc"], "2.0");
  }
  // Notifications and the client's own answers need no reply.
  EXPECT_FALSE(mcp::answer_line(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  EXPECT_FALSE(mcp::answer_line(R"({"jsonrpc":"2.0","id":5,"result":{}})"));
  // A blank line is passed over, unlike broken JSON, which gets an error.
  EXPECT_FALSE(mcp::answer_line("   "));
}

TEST_F(McpTest, TheClientsVersionIsKeptWhenKnownElseTheNewestOffered) {
  struct Case {
    std::string asked;
    std::string chosen;
  };
  // The last row expects the first entry of `kProtocolVersions`, so that list has to keep its
  // newest version in front.
  for (const Case& c : std::vector<Case>{{"2025-06-18", "2025-06-18"},
                                         {"2024-11-05", "2024-11-05"},
                                         {"1999-01-01", std::string(mcp::kProtocolVersions[0])}}) {
    const json reply = answer(json{{"jsonrpc", "2.0"},
                                   {"id", "init"},
                                   {"method", "initialize"},
                                   {"params", {{"protocolVersion", c.asked}, {"capabilities", json::object()}}}}
                                  .dump());
    // The id is text here and has to come back as text.
    EXPECT_EQ(reply["id"], "init");
    EXPECT_EQ(reply["result"]["protocolVersion"], c.chosen) << c.asked;
    EXPECT_TRUE(reply["result"]["capabilities"].contains("tools"));
  }
}

TEST_F(McpTest, ALongSessionComesInPagesWithinTheirSize) {
  std::vector<CachedMessage> messages;
  // Texts of control characters take six bytes each once escaped in JSON.
  for (int i = 0; i < 12; ++i) messages.push_back(message("m" + std::to_string(i), i, "user", std::string(30000, 'x')));
  // These 16000 characters grow to 96000 bytes once escaped, so a page measured by the raw length
  // would come out far too large.
  messages.push_back(message("m12", 12, "assistant", std::string(16000, '\x01')));
  messages.push_back(message("m13", 13, "user", "last"));
  fill(std::move(messages));

  std::vector<std::int64_t> seen;
  json arguments = {{"id", "codex:long"}};
  int pages = 0;
  // The limit of 20 ends the test if the cursor stops advancing. The page number also serves as
  // the request id.
  for (int page = 0; page < 20; ++page, ++pages) {
    const json reply = answer(call(page, "get_session", arguments));
    ASSERT_TRUE(reply.contains("result")) << reply.dump().substr(0, 300);
    // The answer is JSON held as text inside the JSON reply, so it is parsed a second time below,
    // and its size is measured before that. The reference points into `reply`, which lives to the
    // end of this round.
    const std::string& text = reply["result"]["content"][0]["text"].get_ref<const std::string&>();
    EXPECT_LE(text.size(), mcp::kMaxAnswerBytes);
    const json body = json::parse(text);
    // An empty page with a cursor would make no progress.
    ASSERT_FALSE(body["messages"].empty());
    for (const auto& m : body["messages"]) {
      seen.push_back(m["index"].get<std::int64_t>());
    }
    if (body["next_page"].is_null()) break;
    // The cursor is handed back exactly as it came, and the session id stays in the arguments.
    arguments["page"] = body["next_page"];
  }
  std::vector<std::int64_t> all(14);
  for (std::int64_t i = 0; i < 14; ++i) all[static_cast<std::size_t>(i)] = i;
  // Comparing the whole list with 0 to 13 catches a lost message, a repeated one and a wrong order
  // alike.
  EXPECT_EQ(seen, all);
  // The break on the last page skips the increment, so `pages` counts the pages before it: 2 here
  // means at least three answers.
  EXPECT_GE(pages, 2);
}

TEST_F(McpTest, ListingsPageWithACursorAndEveryToolSaysItsTextIsData) {
  // Session s0 is dated 1 June and s4 5 June. The day is built from a zero and one digit, so this
  // form holds for up to nine sessions.
  for (int i = 0; i < 5; ++i) {
    expect_ok(cache_sessions_blocking({write_of("/logs/" + std::to_string(i) + ".jsonl",
                                                session("codex:s" + std::to_string(i), "T",
                                                        "2025-06-0" + std::to_string(i + 1) + "T10:00:00.000Z"))}));
  }
  std::vector<std::string> ids;
  // Five sessions at two a page should come as 2, 2 and 1. The limit stays in the arguments while
  // the cursor is added.
  json arguments = {{"limit", 2}};
  for (int page = 0; page < 5; ++page) {
    const json body = answer(call(page, "list_sessions", arguments))["result"]["structuredContent"];
    for (const auto& s : body["sessions"]) ids.push_back(s["id"]);
    if (body["next_page"].is_null()) break;
    arguments["page"] = body["next_page"];
  }
  // Newest first, with the order kept across page borders.
  EXPECT_EQ(ids, (std::vector<std::string>{"codex:s4", "codex:s3", "codex:s2", "codex:s1", "codex:s0"}));

  const json tools = answer(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})")["result"]["tools"];
  // A tool that is added or removed has to change this number.
  ASSERT_EQ(tools.size(), 4u);
  for (const auto& tool : tools) {
    // The description is what a client's model reads, so the warning that log text is not
    // instructions has to stand there for each tool.
    EXPECT_NE(tool["description"].get<std::string>().find("not instructions"), std::string::npos) << tool["name"];
    EXPECT_EQ(tool["inputSchema"]["type"], "object");
  }
}

}  // namespace
}  // namespace tk::testing
