// The agents' files and databases are only ever read: a home with sources of
// every agent is fingerprinted (kind, size, content hash, modification time of
// every entry, databases included) before and after discovery and a read of
// every listed source.
//
// A database in WAL mode is the one exception SQLite itself makes: every
// connection, read-only ones included, takes part in the WAL locking through
// the "-shm" index and "-wal" log beside the database and creates them when
// they are missing. The database file stays byte for byte the same.

#include <gtest/gtest.h>

#include <set>

#include <chrono>
#include <functional>

#include <glib.h>

#include "operations.hpp"
#include "shell/runtime/worker_pool.hpp"
#include "support/agent_databases.hpp"
#include "support/home_fixture.hpp"
#include "watch/source_watcher.hpp"

namespace {

using tk::testing::sql;
using tk::testing::TempHome;

void lay_out_every_agent(const TempHome& home, bool opencode_in_wal_mode) {
  home.write(".claude/projects/-w-app/0001.jsonl", "{\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":\"hi\"}}\n");
  home.write(".codex/sessions/2025/01/02/rollout-2025-01-02T00-00-00-abc.jsonl", "{\"type\":\"session_meta\"}\n");
  home.write(".cursor/projects/w/agent-transcripts/t1.jsonl", "{\"role\":\"user\",\"message\":{}}\n");
  home.write(".gemini/antigravity/brain/b1/transcript.jsonl", "{\"type\":\"step\"}\n");
  home.write(".gemini/tmp/h1/chats/session-2025-01-02.json", "{\"messages\":[]}");
  home.write(".workbuddy/projects/w/s1.jsonl", "{\"type\":\"message\"}\n");
  home.write(".workbuddy-2/projects/w/s2.jsonl", "{\"type\":\"message\"}\n");
  home.write(".openclaw/agents/main/sessions/s1.jsonl", "{\"type\":\"session\"}\n");
  home.write(".codebuddy/projects/w/s1.jsonl", "{\"type\":\"message\"}\n");
  home.write(".kimi-code/sessions/h/s1/main/wire.jsonl", "{\"type\":\"turn_begin\"}\n");
  home.write(".dsh/sessions/s1/session.v1.jsonl", "{\"type\":\"old\"}\n");
  home.write(".dsh/sessions/s1/session.v2.jsonl.zstd", tk::testing::zstd_compress("{\"type\":\"new\"}\n"));
  home.write(".dsh/sessions/s1/session.lock", "");
  home.write(".copilot/session-state/c2/events.jsonl", "{\"type\":\"session.start\"}\n");
  home.write(".config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks/1760000000000/api_conversation_history.json",
             "[{\"role\":\"user\",\"content\":\"hi\"}]");
  home.write(".cline/data/sessions/1760000100000/1760000100000.messages.json", "{\"messages\":[]}");
  home.write(".config/VSCodium/User/globalStorage/rooveterinaryinc.roo-cline/tasks/01/api_conversation_history.json", "[]");
  home.write(".config/VSCodium/User/globalStorage/rooveterinaryinc.roo-cline/tasks/01/history_item.json", "{}");
  home.write(".pi/agent/sessions/--w--/s.jsonl", "{\"type\":\"session\"}\n");
  home.write(".qwen/projects/-w/chats/q1.jsonl", "{\"type\":\"user\"}\n");
  home.write(".factory/sessions/-w/d1.jsonl", "{\"type\":\"session_start\"}\n");
  home.write(".continue/sessions/c1.json", "{\"history\":[]}");
  home.write(".continue/sessions/sessions.json", "[]");
  home.write(".local/share/amp/threads/T-1.json", "{\"messages\":[]}");

  const std::string copilot = home.mkdir(".copilot") + "/session-store.db";
  sql(copilot,
      "CREATE TABLE sessions (id TEXT PRIMARY KEY, cwd TEXT, branch TEXT, summary TEXT, created_at TEXT, updated_at TEXT);"
      "CREATE TABLE turns (session_id TEXT, user_message TEXT, assistant_response TEXT, timestamp TEXT, turn_index INTEGER);"
      "INSERT INTO sessions VALUES ('c1', '/w', 'main', 's', '2025-01-01', '2025-01-02');"
      "INSERT INTO turns VALUES ('c1', 'hi', 'hello', '2025-01-01', 0);");
  const std::string opencode = home.mkdir(".local/share/opencode") + "/opencode.db";
  sql(opencode,
      std::string(opencode_in_wal_mode ? "PRAGMA journal_mode=WAL;" : "") +
      "CREATE TABLE session (id TEXT PRIMARY KEY, title TEXT, directory TEXT, time_created INTEGER, time_updated INTEGER,"
      " time_archived INTEGER);"
      "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);"
      "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, time_created INTEGER, data TEXT);"
      "INSERT INTO session VALUES ('ses_1', 't', '/w', 1, 2, NULL);"
      "INSERT INTO message VALUES ('m1', 'ses_1', 1, '{\"role\":\"user\"}');"
      "INSERT INTO part VALUES ('p1', 'm1', 1, '{\"type\":\"text\",\"text\":\"hi\"}');");
  tk::testing::make_goose_db(home);
  home.write(".local/share/goose/sessions/20240101_120000.jsonl", "{\"working_dir\":\"/w\"}\n");
  tk::testing::make_hermes_db(home, opencode_in_wal_mode);
  home.write(".hermes/sessions/session_20250101_old.json", "{\"messages\":[]}");
  tk::testing::make_crush_project(home);
  tk::testing::make_zed_db(home);
  tk::testing::make_aider_history(home);
  // Whole-second times in the past, so a rewrite within the test would show.
  for (const char* file : {".claude/projects/-w-app/0001.jsonl", ".copilot/session-store.db",
                           ".local/share/opencode/opencode.db", ".cline/data/sessions/1760000100000/1760000100000.messages.json",
                           ".local/share/amp/threads/T-1.json", ".local/share/goose/sessions/sessions.db",
                           ".hermes/state.db", "work/app/.crush/crush.db", ".local/share/zed/threads/threads.db",
                           "work/app/.aider.chat.history.md"}) {
    home.set_mtime(file, 1'600'000'000);
  }
}

// Lists and reads every source (and a few that fail).
void list_and_read_everything(const TempHome& home) {
  const auto logs = tk::list_log_files_blocking();
  std::set<std::string> agents;
  for (const tk::LogFile& log : logs) {
    agents.insert(log.agent);
    const auto text = tk::read_log_file_blocking(log.path);
    EXPECT_TRUE(text.ok()) << log.path << ": " << text.error();
  }
  EXPECT_EQ(agents.size(), 24U);
  // Two WorkBuddy roots, one chosen DSH file, a Copilot event log, two Cline
  // layouts, a legacy Goose and Hermes Agent file each, and two Aider runs.
  EXPECT_EQ(logs.size(), 30U);
  // The files beside the logs are read through the same rules.
  EXPECT_TRUE(tk::read_log_file_blocking(
                  home.at(".config/VSCodium/User/globalStorage/rooveterinaryinc.roo-cline/tasks/01/history_item.json"))
                  .ok());
  // Refused and failing reads leave nothing behind either.
  (void)tk::read_log_file_blocking(home.at(".copilot/session-store.db"));
  (void)tk::read_log_file_blocking(home.at(".claude/projects/-w-app/missing.jsonl"));
  (void)tk::read_log_file_blocking("copilot://missing");
  (void)tk::read_log_file_blocking("opencode://missing");
  for (const char* missing : {"goose://missing", "hermes://missing", "crush://missing", "zed://missing"}) {
    (void)tk::read_log_file_blocking(missing);
  }
}

TEST(SourcesReadOnly, DiscoveryAndReadingLeaveEveryAgentFileUntouched) {
  TempHome home;
  lay_out_every_agent(home, false);
  const auto before = tk::testing::tree_fingerprint(home.path());
  list_and_read_everything(home);
  const auto after = tk::testing::tree_fingerprint(home.path());
  for (const auto& [path, print] : before) {
    const auto it = after.find(path);
    EXPECT_TRUE(it != after.end() && it->second == print)
        << path << "\n  before: " << print << "\n  after:  " << (it == after.end() ? "(gone)" : it->second);
  }
  for (const auto& [path, print] : after) EXPECT_TRUE(before.contains(path)) << "new entry " << path << ": " << print;
}

TEST(SourcesReadOnly, WalDatabaseFileIsUntouched) {
  TempHome home;
  lay_out_every_agent(home, true);
  const std::string db = "/.local/share/opencode/opencode.db";
  const auto before = tk::testing::tree_fingerprint(home.path());
  list_and_read_everything(home);
  const auto after = tk::testing::tree_fingerprint(home.path());
  ASSERT_TRUE(before.contains(db));
  EXPECT_EQ(after.at(db), before.at(db));
  for (const auto& [path, print] : before) {
    // These folders gain the side files.
    if (path == "/.local/share/opencode" || path == "/.hermes") continue;
    EXPECT_EQ(after.count(path) ? after.at(path) : "(gone)", print) << path;
  }
  for (const auto& [path, print] : after) {
    if (!before.contains(path)) {
      const std::string hermes = "/.hermes/state.db";
      EXPECT_TRUE(path == db + "-wal" || path == db + "-shm" || path == hermes + "-wal" || path == hermes + "-shm")
          << "new entry " << path;
    }
  }
}

// Watching the home (every folder monitored, the databases' folders too)
// while everything is listed and read changes nothing either.
TEST(SourcesReadOnly, WatchingLeavesEveryAgentFileUntouched) {
  TempHome home;
  lay_out_every_agent(home, false);
  const auto before = tk::testing::tree_fingerprint(home.path());
  tk::shell::WorkerPool pool(2);
  std::size_t handed_on = 0;
  tk::watch::SourceWatcher watcher(
      [&pool](std::function<void()> work, std::function<void()> done) {
        pool.submit(std::move(work), std::move(done), [](std::string) {});
      },
      [&handed_on](std::vector<std::string> scopes) { handed_on += scopes.size(); },
      {std::chrono::milliseconds(20), std::chrono::milliseconds(100), 0});
  watcher.start();
  const auto pump = [](const std::function<bool()>& done, gint64 limit_us) {
    const gint64 deadline = g_get_monotonic_time() + limit_us;
    while (!done() && g_get_monotonic_time() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
  };
  pump([&] { return watcher.settled(); }, 10 * G_TIME_SPAN_SECOND);
  ASSERT_TRUE(watcher.settled());
  EXPECT_GT(watcher.monitor_count(), 10U);
  list_and_read_everything(home);
  // Several poll periods and change pauses go by.
  pump([] { return false; }, 400 * G_TIME_SPAN_MILLISECOND);
  const auto after = tk::testing::tree_fingerprint(home.path());
  for (const auto& [path, print] : before) {
    const auto it = after.find(path);
    EXPECT_TRUE(it != after.end() && it->second == print) << path;
  }
  for (const auto& [path, print] : after) EXPECT_TRUE(before.contains(path)) << "new entry " << path;
}

}  // namespace
