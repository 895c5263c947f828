// The scan's sources read, parsed and stored by the core: the sessions the
// page's parsers make of a small home of several agents (with the files some
// keep beside their logs), and sources that fail on their own.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "cache/database.hpp"
#include "cache/search/search.hpp"
#include "cache/writes.hpp"
#include "commands.hpp"
#include "config.hpp"
#include "scan/index_sources.hpp"
#include "scan/parse_script.hpp"
#include "support/home_fixture.hpp"
#include "support/journal.hpp"
#include "util/sqlite.hpp"

namespace {

using nlohmann::json;
using tk::scan::SourceToIndex;

// Reads a parser fixture as raw bytes. A missing file gives an empty text, which is reported with
// its name; the function still returns, as a fatal assertion cannot be used where a value is
// returned.
std::string fixture(const std::string& relative) {
  std::ifstream in(std::string(TK_PARSER_FIXTURES) + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << relative;
  return text.str();
}

// GoogleTest builds a new fixture object for each test, so each one gets its own home. The data
// directory is pointed inside it, which is where `rows` then looks for the cache.
class ScanCore : public ::testing::Test {
 protected:
  tk::testing::TempHome home;
  // This initializer calls home.at, so `home` must stay declared before it.
  tk::testing::ScopedEnv data{"XDG_DATA_HOME", home.at("data")};

  // The outcomes of indexing these sources, one per source.
  json index(const std::vector<SourceToIndex>& sources, bool index_later = false) {
    auto answer = tk::scan::index_sources_blocking(sources, index_later);
    EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error());
    // On failure the callers get an empty array, and their size checks stop them before they index
    // into it.
    return answer.ok() ? json::parse(*answer) : json::array();
  }

  // Runs a query on a connection of its own, opened read-only, so it sees what indexing has
  // committed to the file and cannot change it.
  std::vector<std::vector<std::string>> rows(const std::string& sql) {
    auto db = tk::sqlite::Database::open(
        home.at("data") + "/" + std::string(tk::config::kApplicationId) + "/" + std::string(tk::kCacheFileName),
        SQLITE_OPEN_READONLY);
    EXPECT_TRUE(db.ok());
    std::vector<std::vector<std::string>> out;
    if (!db.ok()) return out;
    auto statement = db->prepare(sql);
    EXPECT_TRUE(statement.ok());
    // The loop ends on any step that yields no row, an error included, so a query that fails
    // midway shows up as missing rows.
    while (statement.ok() && statement->step() == tk::sqlite::Step::row) {
      std::vector<std::string> row;
      // Every column is read as text, so expected numbers are written as strings, such as "1" for
      // a true `ok`.
      for (int i = 0; i < statement->column_count(); ++i) row.push_back(statement->column_string(i));
      out.push_back(std::move(row));
    }
    return out;
  }
};

// One log with the session it must become. The rows below fill it by position, so a new field has
// to be added in the same place in every row.
struct AgentCase {
  const char* agent;
  const char* fixture;
  const char* log;
  // The file beside the log, when the agent keeps one.
  const char* sidecar;
  // Left null along with the sidecar path for agents that keep no such file.
  const char* sidecar_text;
  // What the page's parsers make of it (title, project, cwd, started, messages,
  // user messages, skipped lines).
  const char* title;
  const char* project;
  const char* cwd;
  const char* started_at;
  // Counts every stored message, user messages included, but not the title's search row, which
  // sits at index -1.
  int messages;
  int user_messages;
  int skipped;
};

TEST_F(ScanCore, StoresTheSessionsThePageParsersMake) {
  const std::vector<AgentCase> cases = {
      {"claude-code", "claude-code/session.jsonl", ".claude/projects/-home-u-first-proj/session.jsonl", nullptr, nullptr,
       "A very long explicit title that is kept whole even past the eighty units of a derived one", "first-proj",
       "/home/u/first-proj", "2024-05-01T09:00:00.000Z", 15, 3, 1},
      {"codex", "codex/rollout-2026-01-12T09-00-00-current.jsonl",
       ".codex/sessions/2026/01/12/rollout-2026-01-12T09-00-00-current.jsonl", nullptr, nullptr,
       "Rename the config loader and run the tests", "atlas", "/home/li/code/atlas", "2026-01-12T09:00:00.000Z", 16, 3,
       0},
      // Gemini CLI's project folder and Kimi's title and folder come from the file beside the log.
      {"gemini", "gemini/session-doc.json", ".gemini/tmp/abc123/chats/session-2025-01-01T10-00-abcd1234.json",
       ".gemini/tmp/abc123/.project_root", "/home/u/from-project-root\n", "Rename the config loader and update callers",
       "from-project-root", "/home/u/from-project-root", "2025-01-16T18:34:01.000Z", 8, 2, 0},
      {"kimi", "kimi/wire.jsonl", ".kimi/sessions/w1/s1/wire.jsonl", ".kimi/sessions/w1/s1/state.json",
       R"({"title":"Named in the state file","workDir":"/home/u/kimi-work"})", "Named in the state file", "kimi-work",
       "/home/u/kimi-work", "2025-01-01T10:00:00.000Z", 10, 2, 0},
  };
  {
    // As a first scan into an empty cache does: the index is built at the end.
    const bool index_later = true;
    std::vector<SourceToIndex> sources;
    for (const AgentCase& c : cases) {
      const std::string path = home.write(c.log, fixture(c.fixture));
      if (c.sidecar != nullptr) home.write(c.sidecar, c.sidecar_text);
      sources.push_back({path, c.agent, "f:1700000000000:1"});
    }
    const json outcomes = index(sources, index_later);
    ASSERT_TRUE(tk::build_search_index_blocking().ok());
    ASSERT_EQ(outcomes.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const AgentCase& c = cases[i];
      SCOPED_TRACE(c.agent);
      const json& outcome = outcomes[i];
      ASSERT_TRUE(outcome.at("ok").get<bool>());
      EXPECT_EQ(outcome.at("messages"), c.messages);
      EXPECT_EQ(outcome.at("skippedLines"), c.skipped);
      const json& summary = outcome.at("summary");
      EXPECT_EQ(summary.at("title"), c.title);
      EXPECT_EQ(summary.at("project"), c.project);
      EXPECT_EQ(summary.at("cwd"), c.cwd);
      EXPECT_EQ(summary.at("startedAt"), c.started_at);
      EXPECT_EQ(summary.at("userMessageCount"), c.user_messages);
      EXPECT_EQ(summary.at("sourceStamp"), "f:1700000000000:1");

      const std::string key = sources[i].path;
      EXPECT_EQ(rows("SELECT title, project, cwd, message_count FROM session_cache WHERE source_key = '" + key + "'"),
                (std::vector<std::vector<std::string>>{
                    {c.title, c.project, c.cwd, std::to_string(summary.at("messageCount").get<int>())}}));
      // The title's search row leads the session's message rows.
      EXPECT_EQ(rows("SELECT text FROM messages WHERE message_index = -1 AND source_key = '" + key + "'"),
                (std::vector<std::vector<std::string>>{{c.title}}));
      EXPECT_EQ(rows("SELECT ok, skipped_lines FROM source_state WHERE source_key = '" + key + "'"),
                (std::vector<std::vector<std::string>>{{"1", std::to_string(c.skipped)}}));
    }
    // What was stored is searchable.
    auto hits = tk::search_messages_blocking("loader", 50);
    ASSERT_TRUE(hits.ok());
    EXPECT_FALSE(hits->empty());
  }
}

// The scan reads a parent's sub-agents' logs with it (and Kimi's state file
// beside them): their messages are the parent's rows, found by search.
TEST_F(ScanCore, StoresSubagentsMessagesWithTheirParent) {
  const std::string claude = home.write(
      ".claude/projects/-p/s1.jsonl",
      R"({"type":"user","timestamp":"2025-01-01T00:00:00Z","message":{"role":"user","content":"Delegate"}})"
      "\n"
      R"({"type":"assistant","timestamp":"2025-01-01T00:00:01Z","message":{"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"Task","input":{"description":"look"}}]}})"
      "\n");
  home.write(".claude/projects/-p/s1/subagents/agent-a1.jsonl",
             R"({"type":"assistant","agentId":"a1","timestamp":"2025-01-01T00:00:02Z","message":{"role":"assistant","content":"claudesubword"}})"
             "\n");
  const std::string kimi = home.write(".kimi-code/sessions/w/s/agents/main/wire.jsonl",
                                      R"({"type":"turn.prompt","input":[{"type":"text","text":"count"}],"time":1700000000000})"
                                      "\n");
  home.write(".kimi-code/sessions/w/s/agents/agent-0/wire.jsonl",
             R"({"type":"turn.prompt","input":[{"type":"text","text":"kimisubword"}],"time":1700000000001})"
             "\n");
  home.write(".kimi-code/sessions/w/s/state.json", R"({"title":"Kimi titled"})");
  const json outcomes = index({{claude, "claude-code", "f:1:1"}, {kimi, "kimi", "f:1:1"}});
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].at("messages"), 3);
  EXPECT_EQ(outcomes[1].at("messages"), 2);
  EXPECT_EQ(outcomes[1].at("summary").at("title"), "Kimi titled");
  ASSERT_TRUE(tk::build_search_index_blocking().ok());
  for (const auto& [word, key] : {std::pair{"claudesubword", claude}, std::pair{"kimisubword", kimi}}) {
    EXPECT_EQ(rows("SELECT source_key FROM messages WHERE text LIKE '%" + std::string(word) + "%'"),
              (std::vector<std::vector<std::string>>{{key}}))
        << word;
  }
}

TEST_F(ScanCore, ASourceThatFailsAnswersAloneAndLeavesTheOthersStored) {
  const std::string good = home.write(".claude/projects/-p/good.jsonl", fixture("claude-code/session.jsonl"));
  const std::string invalid = home.write(".claude/projects/-p/invalid.jsonl", "{\"type\":\"user\",\"x\":\"\xff\xfe\"}\n");
  const std::string garbage = home.write(".claude/projects/-p/garbage.jsonl", std::string("\x01\x02 not json\n{{{\n", 17));
  const std::string unknown_agent = home.write(".codex/sessions/2026/01/01/rollout-x.jsonl", "{}\n");
  const std::string after = home.write(".codex/sessions/2026/01/12/rollout-after.jsonl",
                                       fixture("codex/rollout-2026-01-12T09-00-00-current.jsonl"));
  const std::string oversize = home.write(".claude/projects/-p/oversize.jsonl", "");
  std::filesystem::resize_file(oversize, (50u << 20) + 1);
  const std::string missing = home.at(".claude/projects/-p/missing.jsonl");
  tk::testing::JournalLines journal;
  const json outcomes = index({
      {good, "claude-code", "f:1:1"},
      {"/etc/hostname", "claude-code", "f:1:1"},  // outside the agents' folders
      {invalid, "claude-code", "f:1:1"},          // not UTF-8: the reader refuses it
      {missing, "claude-code", "f:1:1"},
      {garbage, "claude-code", "f:1:1"},  // read and parsed: nothing but skipped lines
      {unknown_agent, "no-such-agent", "f:1:1"},
      {after, "codex", "f:1:1"},
      {oversize, "claude-code", "f:1:1"},
  });
  ASSERT_EQ(outcomes.size(), 8u);
  const std::vector<bool> ok = {true, false, false, false, true, true, true, false};
  for (std::size_t i = 0; i < ok.size(); ++i) EXPECT_EQ(outcomes[i].at("ok").get<bool>(), ok[i]) << i;
  // Each failed source says which file, which step and the reader's own words.
  const std::pair<std::size_t, std::string> reasons[] = {
      {1, "refusing to read file outside the known agent log locations: /etc/hostname"},
      {2, "cannot read " + invalid + ": stream did not contain valid UTF-8"},
      {3, "cannot stat " + missing + ": No such file or directory"},
      {7, "file over 50 MB, skipped: " + oversize},
  };
  for (const auto& [i, error] : reasons) {
    EXPECT_EQ(outcomes[i], json({{"ok", false}, {"summary", nullptr}, {"skippedLines", 0}, {"messages", 0},
                                 {"path", outcomes[i].at("path")}, {"stage", "read"}, {"error", error}}));
  }
  EXPECT_EQ(outcomes[7].at("path"), oversize);
  // The journal has one line for each, in the core's own domain.
  ASSERT_EQ(journal.lines.size(), 4u);
  EXPECT_EQ(journal.lines[3], "scan: the read of \"" + oversize + "\" failed: file over 50 MB, skipped: " + oversize);
  EXPECT_TRUE(outcomes[4].at("summary").is_null());
  EXPECT_GT(outcomes[4].at("skippedLines").get<int>(), 0);
  EXPECT_TRUE(outcomes[5].at("summary").is_null());
  EXPECT_EQ(outcomes[6].at("messages"), 16);
  // Read and parsed sources are recorded (up to date until they change); failed ones are not.
  EXPECT_EQ(rows("SELECT source_key FROM source_state ORDER BY source_key"),
            (std::vector<std::vector<std::string>>{{garbage}, {good}, {unknown_agent}, {after}}));
  EXPECT_EQ(rows("SELECT count(*) FROM session_cache"), (std::vector<std::vector<std::string>>{{"2"}}));
}

// A session longer than the text the threads parse at once (so it is parsed
// alone) and than one slice of its write: every message arrives, in order,
// and the thread's context, ended after each group, parses the next group.
TEST_F(ScanCore, ASessionParsedAloneAndInSlicesKeepsEveryMessageInOrder) {
  constexpr int kMessages = 2500;
  // 2500 messages with 7000 bytes of padding come to at least 17.5 million bytes, past the 16 MiB
  // (16,777,216) that the size check below demands.
  const std::string padding(7000, 'x');
  std::string log;
  std::vector<std::vector<std::string>> expected;
  for (int i = 0; i < kMessages; ++i) {
    // Even messages are the user's, with plain string content; odd ones are the assistant's, with
    // an array of text blocks. Both content shapes thus go through the long path.
    const bool user = i % 2 == 0;
    const std::string text = "message " + std::to_string(i) + " " + padding;
    const json content = user ? json(text) : json::array({{{"type", "text"}, {"text", text}}});
    // Adding 100 keeps the milliseconds at three digits. They wrap, so message 900 has the same
    // time as message 0, and the right order cannot come from sorting by timestamp.
    const json line = {{"type", user ? "user" : "assistant"},
                       {"cwd", "/home/u/long"},
                       {"timestamp", "2024-05-01T10:00:00." + std::to_string(100 + i % 900) + "Z"},
                       {"message", {{"role", user ? "user" : "assistant"}, {"content", content}}}};
    log += line.dump() + "\n";
    // The index is kept as text because `rows` returns every column that way.
    expected.push_back({std::to_string(i), text});
  }
  // Guards the premise of the test: with a smaller log it would still pass, but without exercising
  // the long path.
  ASSERT_GT(log.size(), 16u << 20);
  const std::string long_path = home.write(".claude/projects/-home-u-long/long.jsonl", log);
  const std::string short_path = home.write(".claude/projects/-p/short.jsonl", fixture("claude-code/session.jsonl"));
  const std::string next_path = home.write(".codex/sessions/2026/01/12/rollout-2026-01-12T09-00-00-next.jsonl",
                                           fixture("codex/rollout-2026-01-12T09-00-00-current.jsonl"));

  // The short source shares the call with the long one, so its 15 messages show that work goes on
  // after the session parsed alone.
  const json first = index({{long_path, "claude-code", "f:1:1"}, {short_path, "claude-code", "f:1:1"}});
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].at("messages"), kMessages);
  EXPECT_EQ(first[1].at("messages"), 15);
  // A second call, for a different agent, checks that parsing still works once the first group has
  // ended.
  const json next = index({{next_path, "codex", "f:1:1"}});
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].at("messages"), 16);

  // Ordering by rowid gives the order of insertion, so slices written out of turn would fail even
  // with correct indexes. The condition on message_index drops the title row.
  EXPECT_EQ(rows("SELECT message_index, text FROM messages WHERE message_index >= 0 AND source_key = '" + long_path +
                 "' ORDER BY rowid"),
            expected);
  EXPECT_EQ(rows("SELECT source_key, message_count FROM session_cache ORDER BY source_key"),
            (std::vector<std::vector<std::string>>{
                {long_path, std::to_string(kMessages)}, {short_path, "15"}, {next_path, "16"}}));
}

// A script standing in for the parsers: it throws on a text that says so,
// answers a write the cache refuses on another, and never ends on a third.
constexpr const char* kTestScript = R"JS(
var threadkeepIndex = {
  sidecarOf: function () { return ''; },
  indexSource: function (agent, path, stamp, texts) {
    var text = texts.text;
    if (text.indexOf('THROW') >= 0) throw new Error('the parser broke');
    if (text.indexOf('LOOP') >= 0) for (;;) {}
    var slices = text.indexOf('BAD WRITE') >= 0 ? ['{"sourceKey":1}'] : [JSON.stringify(
      { sourceKey: path, sourceStamp: stamp, parserVersion: 5, ok: true, skippedLines: 0, session: null, messages: [] })];
    return {
      outcome: JSON.stringify({ ok: true, summary: null, skippedLines: 0, messages: text.length }),
      nextWrite: function () { return slices.length > 0 ? slices.shift() : null; }
    };
  }
};
)JS";

TEST_F(ScanCore, AThrowingParseOrARefusedWriteFailsOnlyItsSource) {
  // A parse that never ends is stopped at the time limit (short here).
  auto script = tk::scan::ParseScript::load(kTestScript, 0.2);
  ASSERT_TRUE(script.ok()) << (script.ok() ? "" : script.error());
  const std::string before = home.write(".claude/projects/-p/a.jsonl", "fine");
  const std::string throws = home.write(".claude/projects/-p/b.jsonl", "THROW");
  const std::string refused = home.write(".claude/projects/-p/c.jsonl", "BAD WRITE");
  const std::string endless = home.write(".claude/projects/-p/e.jsonl", "LOOP");
  const std::string after = home.write(".claude/projects/-p/d.jsonl", "also fine");
  const json outcomes = json::parse(tk::scan::index_sources_with(
      **script,
      {{before, "x", "s"}, {throws, "x", "s"}, {refused, "x", "s"}, {endless, "x", "s"}, {after, "x", "s"}}, false));
  ASSERT_EQ(outcomes.size(), 5u);
  EXPECT_EQ(outcomes[0].at("messages"), 4);
  // Each failed parse names its source and the script's own words (a
  // refused write also the member the cache refused).
  const std::tuple<std::size_t, std::string, std::string> reasons[] = {
      {1, throws, "Error: the parser broke"},
      {2, refused, "the parse script answered a write the cache cannot take (write.sourceKey must be text)"},
      {3, endless, tk::scan::kParseTookTooLong},
  };
  for (const auto& [i, path, error] : reasons) {
    EXPECT_EQ(outcomes[i].at("ok"), false) << i;
    EXPECT_EQ(outcomes[i].at("path"), path) << i;
    EXPECT_EQ(outcomes[i].at("stage"), "parse") << i;
    EXPECT_EQ(outcomes[i].at("error"), error) << i;
  }
  EXPECT_EQ(outcomes[4].at("messages"), 9);
  EXPECT_EQ(rows("SELECT source_key FROM source_state ORDER BY source_key"),
            (std::vector<std::vector<std::string>>{{before}, {after}}));
  // The context stays usable after a throw and after a parse it stopped,
  // and a stopped parse is stopped again.
  const json again = json::parse(tk::scan::index_sources_with(**script, {{endless, "x", "s"}, {after, "x", "s"}}, false));
  EXPECT_EQ(again[0].at("error"), tk::scan::kParseTookTooLong);
  EXPECT_EQ(again[1].at("ok"), true);

  for (const char* broken : {"", "throw new Error('no')", "var threadkeepIndex = { indexSource: 1 };"}) {
    EXPECT_FALSE(tk::scan::ParseScript::load(broken).ok()) << broken;
  }
}

// A runaway parse is stopped every time, however many came before it in the
// same script: two threads (the engine's time limit signals across them) each
// stop a run of endless parses and then parse a fine source.
TEST_F(ScanCore, EveryRunawayParseInARowIsStopped) {
  constexpr int kRunaways = 12;
  const auto stop_a_run = [](std::vector<std::string>& errors) {
    auto script = tk::scan::ParseScript::load(kTestScript, 0.05);
    if (!script) {
      errors.push_back(script.error());
      return;
    }
    const auto take = [](std::string) { return true; };
    for (int i = 0; i < kRunaways; ++i) {
      auto endless = (*script)->index("claude-code", "/e.jsonl", "s", "LOOP", {}, take);
      errors.push_back(endless ? "a runaway parse answered" : endless.error());
    }
    auto fine = (*script)->index("claude-code", "/f.jsonl", "s", "fine", {}, take);
    errors.push_back(fine ? "parsed" : fine.error());
  };
  std::vector<std::string> first;
  std::vector<std::string> second;
  std::thread other(stop_a_run, std::ref(second));
  stop_a_run(first);
  other.join();
  std::vector<std::string> expected(kRunaways, tk::scan::kParseTookTooLong);
  expected.emplace_back("parsed");
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);
}

TEST_F(ScanCore, TheCommandNamesTheMemberItRefuses) {
  const tk::Command* command = tk::find_command("index_sources");
  ASSERT_NE(command, nullptr);
  // A missing or mistyped `sources` is reported by argument name, a fault inside one entry by its
  // path. The `indexLater` row passes a valid empty list, so that the flag is the only thing
  // wrong.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"{}", "argument `sources` of command index_sources is missing"},
      {R"({"sources":{}})", "argument `sources` of command index_sources must be an array"},
      {R"({"sources":[1]})", "invalid argument of command index_sources: sources[0] must be an object"},
      {R"({"sources":[{"path":"/a","agent":"codex"}]})",
       "invalid argument of command index_sources: sources[0].stamp is missing"},
      {R"({"sources":[{"path":"/a","agent":3,"stamp":""}]})",
       "invalid argument of command index_sources: sources[0].agent must be text"},
      {R"({"sources":[],"indexLater":"yes"})", "argument `indexLater` of command index_sources must be a boolean"},
  };
  for (const auto& [arguments, error] : cases) {
    const tk::Answer answer = tk::run_command(*command, arguments, {});
    EXPECT_FALSE(answer.ok) << arguments;
    EXPECT_EQ(answer.text, error) << arguments;
  }
  // No sources is a valid request and answers an empty array, not an error.
  const tk::Answer empty = tk::run_command(*command, R"({"sources":[]})", {});
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ(empty.text, "[]");
}

}  // namespace
