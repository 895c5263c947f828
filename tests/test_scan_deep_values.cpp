// A value nested 100,000 levels deep in every place each agent's source can
// hold one, read and parsed by the core as a scan does (index_sources with
// the real parse script): the source fails on its own or drops the value,
// the sources beside it are stored, and nothing on the way recurses once per
// level (which would end the process on a full stack).

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scan/index_sources.hpp"
#include "sources/log_files.hpp"
#include "support/agent_databases.hpp"
#include "support/home_fixture.hpp"
#include "util/json_depth.hpp"

namespace {

using nlohmann::json;
using tk::scan::SourceToIndex;
using tk::testing::sql;
using tk::testing::TempHome;

constexpr std::size_t kDeep = 100'000;

// Objects and arrays in turn, so that code walking either kind meets it.
std::string deep_value() {
  std::string out;
  out.reserve(kDeep * 4);
  for (std::size_t i = 0; i < kDeep / 2; ++i) out += "{\"a\":[";
  for (std::size_t i = 0; i < kDeep / 2; ++i) out += "]}";
  return out;
}

std::string fixture(const std::string& relative) {
  return tk::testing::read_file(std::string(TK_PARSER_FIXTURES) + "/" + relative);
}

// The names under which the agents keep nested values (message content,
// tool inputs and results, parts, payloads, metadata).
const char* const kPlaces[] = {"content", "input", "arguments", "args",   "text",     "message", "data",
                               "payload", "parts", "output",    "result", "messages", "metadata", "state",
                               "toolUseResult", "params", "value"};

constexpr std::string_view kMark = "\"\\u0001deep\\u0001\"";

// The first member named `place`, in document order, set to the mark;
// false when the document has none.
bool mark_first(json& value, const std::string& place) {
  std::vector<json*> pending{&value};
  while (!pending.empty()) {
    json* at = pending.back();
    pending.pop_back();
    if (at->is_object()) {
      if (auto found = at->find(place); found != at->end()) {
        *found = "\x01" "deep\x01";
        return true;
      }
      std::vector<json*> children;
      for (auto& [name, member] : at->items()) children.push_back(&member);
      pending.insert(pending.end(), children.rbegin(), children.rend());
    } else if (at->is_array()) {
      for (auto it = at->rbegin(); it != at->rend(); ++it) pending.push_back(&*it);
    }
  }
  return false;
}

// The fixture with its first member named `place` (in the first line that
// has one, for JSON lines) replaced by the deep value; empty when none has.
std::string with_deep_value(const std::string& text, bool lines, const std::string& place) {
  const auto mark = [&](const std::string& piece) -> std::string {
    json value = json::parse(piece, nullptr, false);
    if (value.is_discarded() || !mark_first(value, place)) return {};
    std::string out = value.dump();
    out.replace(out.find(kMark), kMark.size(), deep_value());
    return out;
  };
  if (!lines) return mark(text);
  std::istringstream in(text);
  std::string line;
  std::string out;
  bool done = false;
  while (std::getline(in, line)) {
    if (!done) {
      if (std::string marked = mark(line); !marked.empty()) {
        line = std::move(marked);
        done = true;
      }
    }
    out += line + "\n";
  }
  return done ? out : std::string();
}

struct FileAgent {
  const char* agent;
  const char* fixture;
  // Where the agent keeps it below the home; "#" is where the place's name goes.
  const char* log;
};

// Every agent whose sources are files of JSON; Aider's histories are Markdown.
const FileAgent kFileAgents[] = {
    {"claude-code", "claude-code/session.jsonl", ".claude/projects/-home-u-p/#.jsonl"},
    {"codex", "codex/rollout-2026-03-01T10-00-00-tools.jsonl", ".codex/sessions/2026/03/01/rollout-#.jsonl"},
    {"cursor", "cursor/blocks.jsonl", ".cursor/projects/p/agent-transcripts/#.jsonl"},
    {"antigravity", "antigravity/steps.jsonl", ".gemini/antigravity/brain/#.jsonl"},
    {"workbuddy", "workbuddy/session.jsonl", ".workbuddy/projects/p/#.jsonl"},
    {"openclaw", "openclaw/tool-calls.jsonl", ".openclaw/agents/a/sessions/#.jsonl"},
    {"dsh", "dsh/session.v1.jsonl", ".dsh/sessions/#/session.v1.jsonl"},
    {"codebuddy", "codebuddy/session.jsonl", ".codebuddy/projects/p/#.jsonl"},
    {"kimi", "kimi/wire.jsonl", ".kimi/sessions/w/#/wire.jsonl"},
    {"gemini", "gemini/session-doc.json", ".gemini/tmp/abc/chats/session-#.json"},
    {"gemini", "gemini/thoughts-results.jsonl", ".gemini/tmp/abc/chats/session-#.jsonl"},
    {"copilot", "copilot/session-state/7e2f0a9b-1111-4c2d-8e3f-405162738495/events.jsonl",
     ".copilot/session-state/#/events.jsonl"},
    {"cline", "cline/api_conversation_history.json",
     ".config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks/#/api_conversation_history.json"},
    {"cline", "cline/sdk/1760000100000.messages.json", ".cline/data/sessions/#/#.messages.json"},
    {"roo-code", "roo-code/api_conversation_history.json",
     ".config/Code/User/globalStorage/rooveterinaryinc.roo-cline/tasks/#/api_conversation_history.json"},
    {"pi", "pi/2026-05-01T09-00-00-000Z_3f6c.jsonl", ".pi/agent/sessions/p/#.jsonl"},
    {"goose", "goose/legacy.jsonl", ".local/share/goose/sessions/#.jsonl"},
    {"qwen", "qwen/5b2f0d9e-1c3a-4e7b-9f00-0000000000a1.jsonl", ".qwen/projects/p/chats/#.jsonl"},
    {"droid", "droid/9a1d3c4e-5f60-4a7b-8c9d-0e1f2a3b4c5d.jsonl", ".factory/sessions/p/#.jsonl"},
    {"continue", "continue/3c1a7f00-2b4d-4e6f-8a9b-1c2d3e4f5a6b.json", ".continue/sessions/#.json"},
    {"hermes", "hermes/legacy.json", ".hermes/sessions/session_#.json"},
    {"amp", "amp/T-7d0c2b1e-4f3a-4b5c-9d8e-7f6a5b4c3d2e.json", ".local/share/amp/threads/T-#.json"},
};

std::string placed(std::string pattern, const std::string& name) {
  for (std::size_t at = pattern.find('#'); at != std::string::npos; at = pattern.find('#')) pattern.replace(at, 1, name);
  return pattern;
}

class ScanDeepValues : public ::testing::Test {
 protected:
  TempHome home;
  tk::testing::ScopedEnv data{"XDG_DATA_HOME", home.at("data")};

  json index(const std::vector<SourceToIndex>& sources) {
    auto answer = tk::scan::index_sources_blocking(sources, false);
    EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error());
    return answer.ok() ? json::parse(*answer) : json::array();
  }
};

// The outcomes of deep sources, each with a healthy one of the same agent
// after it: each deep source answers (stored without the value, or failed;
// a failed parse says why, a refused read is checked by the caller), and
// the healthy ones are stored.
void expect_local_failures(const json& outcomes, const std::vector<std::string>& names,
                           const std::set<std::size_t>& refused_reads = {}) {
  ASSERT_EQ(outcomes.size(), names.size() * 2);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const json& deep = outcomes[2 * i];
    ASSERT_TRUE(deep.is_object());
    if (refused_reads.contains(i)) {
      EXPECT_FALSE(deep.at("ok").get<bool>());
    } else if (!deep.at("ok").get<bool>()) {
      ASSERT_TRUE(deep.contains("error")) << deep.dump();
      EXPECT_FALSE(deep.at("error").get<std::string>().empty());
    }
    EXPECT_TRUE(outcomes[2 * i + 1].at("ok").get<bool>()) << outcomes[2 * i + 1].dump();
  }
}

TEST_F(ScanDeepValues, FileAgentsFailOnlyTheSourceOrTheLine) {
  std::vector<SourceToIndex> sources;
  std::vector<std::string> names;
  std::set<std::string> agents_covered;
  int serial = 0;
  for (const FileAgent& agent : kFileAgents) {
    const std::string text = fixture(agent.fixture);
    const bool lines = std::string_view(agent.fixture).ends_with(".jsonl");
    for (const char* place : kPlaces) {
      const std::string deep = with_deep_value(text, lines, place);
      if (deep.empty()) continue;
      const std::string id = "d" + std::to_string(++serial);
      sources.push_back({home.write(placed(agent.log, id), deep), agent.agent, "f:1:1"});
      sources.push_back({home.write(placed(agent.log, id + "h"), text), agent.agent, "f:1:1"});
      names.push_back(std::string(agent.fixture) + " " + place);
      agents_covered.insert(agent.fixture);
    }
  }
  // Every fixture holds nesting in at least one of the places.
  EXPECT_EQ(agents_covered.size(), std::size(kFileAgents));
  expect_local_failures(index(sources), names);
}

// A database row's JSON text, each in a column the agent keeps JSON in.
struct DatabaseCase {
  const char* name;
  const char* agent;
  std::string source;
  // The refusal read_log_file answers, or "" when the value is read through
  // (as text the page's parser decodes) and only the parse meets it.
  std::string refusal;
};

TEST_F(ScanDeepValues, DatabaseAgentsFailOnlyTheSession) {
  const std::string deep = deep_value();
  const std::string goose = tk::testing::make_goose_db(home);
  const std::string hermes = tk::testing::make_hermes_db(home);
  const std::string crush_project = tk::testing::make_crush_project(home);
  const std::string zed = tk::testing::make_zed_db(home);
  const std::string opencode = home.mkdir(".local/share/opencode") + "/opencode.db";
  const std::string copilot = home.mkdir(".copilot") + "/session-store.db";
  const std::string& crush = crush_project;  // the project's database
  sql(goose,
      "INSERT INTO sessions (id, working_dir) VALUES ('deep_content', '/w'), ('deep_metadata', '/w');"
      "INSERT INTO messages (session_id, role, content_json, created_timestamp, metadata_json) VALUES"
      " ('deep_content', 'user', '[{\"type\":\"toolRequest\",\"toolCall\":{\"value\":" + deep + "}}]', 1, NULL),"
      " ('deep_metadata', 'user', '[{\"type\":\"text\",\"text\":\"hi\"}]', 1, '" + deep + "');");
  sql(hermes,
      "INSERT INTO sessions (id, source, model_config, started_at) VALUES ('deep_config', 'cli', '" + deep + "', 1),"
      " ('deep_calls', 'cli', '{}', 2);"
      "INSERT INTO messages (session_id, role, content, tool_calls, timestamp) VALUES"
      " ('deep_config', 'user', 'hi', NULL, 1), ('deep_calls', 'assistant', 'x', '" + deep + "', 2);");
  sql(crush,
      "INSERT INTO sessions (id, title, updated_at, created_at) VALUES ('deep_parts', 't', 1, 1);"
      "INSERT INTO messages (id, session_id, role, parts, created_at, updated_at) VALUES"
      " ('d1', 'deep_parts', 'user', '" + deep + "', 1, 1);");
  sql(zed,
      "INSERT INTO threads VALUES ('deep_plain', 's', '2026-05-01T09:05:00Z', 'json', CAST('{\"messages\":[" + deep +
          "]}' AS BLOB), NULL, '/w', '0', '2026-05-01T09:00:00Z');"
      "INSERT INTO threads VALUES ('deep_zstd', 's', '2026-05-01T09:05:00Z', 'zstd', " +
          tk::testing::sql_blob(tk::testing::zstd_compress("{\"messages\":[{\"User\":{\"content\":" + deep + "}}]}")) +
          ", NULL, '/w', '0', '2026-05-01T09:00:00Z');");
  sql(opencode,
      "CREATE TABLE session (id PRIMARY KEY, title, directory, time_created, time_updated, time_archived);"
      "CREATE TABLE message (id PRIMARY KEY, session_id, time_created, data);"
      "CREATE TABLE part (id PRIMARY KEY, message_id, time_created, data);"
      "INSERT INTO session VALUES ('deep_message', 't', '/w', 1, 2, NULL), ('deep_part', 't', '/w', 1, 2, NULL),"
      " ('healthy', 't', '/w', 1, 2, NULL);"
      "INSERT INTO message VALUES ('m1', 'deep_message', 1, '{\"role\":\"user\",\"x\":" + deep + "}'),"
      " ('m2', 'deep_part', 1, '{\"role\":\"user\"}'), ('m3', 'healthy', 1, '{\"role\":\"user\"}');"
      "INSERT INTO part VALUES ('p2', 'm2', 1, '{\"type\":\"text\",\"text\":\"a\",\"x\":" + deep + "}'),"
      " ('p3', 'm3', 1, '{\"type\":\"text\",\"text\":\"hello there\"}');");
  sql(copilot,
      "CREATE TABLE sessions (id PRIMARY KEY, cwd, branch, summary, created_at, updated_at);"
      "CREATE TABLE turns (session_id, user_message, assistant_response, timestamp, turn_index);"
      "INSERT INTO sessions VALUES ('deep_turn', '/w', '', '', '2025-01-01', '2025-01-01'),"
      " ('healthy', '/w', '', '', '2025-01-01', '2025-01-01');"
      "INSERT INTO turns VALUES ('deep_turn', '" + deep + "', '" + deep + "', '2025-01-01T00:00:00Z', 0),"
      " ('healthy', 'hello', 'there', '2025-01-01T00:00:00Z', 0);");

  const std::string too_deep = " nested deeper than 512 levels";
  const std::vector<DatabaseCase> cases = {
      {"goose content", "goose", "goose://deep_content", ""},
      {"goose metadata", "goose", "goose://deep_metadata", ""},
      {"hermes model config", "hermes", "hermes://deep_config", ""},
      {"hermes tool calls", "hermes", "hermes://deep_calls", ""},
      {"crush parts", "crush", "crush://deep_parts", ""},
      {"zed plain thread", "zed", "zed://deep_plain", "cannot read Zed thread deep_plain: its data nests deeper than 512 levels"},
      {"zed compressed thread", "zed", "zed://deep_zstd",
       "cannot read Zed thread deep_zstd: its data nests deeper than 512 levels"},
      {"opencode message", "opencode", "opencode://deep_message",
       "cannot read OpenCode session deep_message: message data" + too_deep},
      {"opencode part", "opencode", "opencode://deep_part", "cannot read OpenCode session deep_part: part data" + too_deep},
      {"copilot turn", "copilot", "copilot://deep_turn", ""},
  };
  // The healthy session of each agent, indexed after its deep one.
  const std::map<std::string, std::string> healthy = {
      {"goose", "goose://20260501_1"},
      {"hermes", "hermes://20260501_090000_a1b2c3"},
      {"crush", "crush://c0ffee00-0000-4000-8000-000000000001"},
      {"zed", "zed://5f2b0000-0000-4000-8000-000000000001"},
      {"opencode", "opencode://healthy"},
      {"copilot", "copilot://healthy"},
  };
  std::vector<SourceToIndex> sources;
  std::vector<std::string> names;
  std::set<std::size_t> refused_reads;
  for (const DatabaseCase& c : cases) {
    if (!c.refusal.empty()) refused_reads.insert(names.size());
    SCOPED_TRACE(c.name);
    const auto read = tk::read_log_file_blocking(c.source);
    if (c.refusal.empty()) {
      EXPECT_TRUE(read.ok()) << read.error();
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), c.refusal);
    }
    sources.push_back({c.source, c.agent, "v:1"});
    sources.push_back({healthy.at(c.agent), c.agent, "v:1"});
    names.push_back(c.name);
  }
  expect_local_failures(index(sources), names, refused_reads);
}

}  // namespace
