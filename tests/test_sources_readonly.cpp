// The agents' files and databases are only ever read: a home with sources of
// every agent is fingerprinted (kind, size, content hash, modification time of
// every entry, databases included) before and after discovery and a read of
// every listed source, and nothing may be new beside them.
//
// Even a read-only SQLite connection takes part in the locking of a database
// in WAL mode and makes its "-shm" and "-wal" files when they are missing, so
// each database agent is also read in WAL mode at rest, with a leftover
// journal, and with an agent still writing it (every row only in the log);
// the copies those reads need stay in the program's own data folder, one per
// database state, and go with the process.

#include <gtest/gtest.h>

#include <set>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include "shell/runtime/worker_pool.hpp"
#include "sources/agent_db.hpp"
#include "sources/db_snapshot.hpp"
#include "sources/log_files.hpp"
#include "support/agent_databases.hpp"
#include "support/home_fixture.hpp"
#include "watch/source_watcher.hpp"

namespace {

using tk::testing::sql;
using tk::testing::TempHome;

void lay_out_every_agent(const TempHome& home) {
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
      "CREATE TABLE session (id TEXT PRIMARY KEY, title TEXT, directory TEXT, time_created INTEGER, time_updated INTEGER,"
      " time_archived INTEGER);"
      "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);"
      "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, time_created INTEGER, data TEXT);"
      "INSERT INTO session VALUES ('ses_1', 't', '/w', 1, 2, NULL);"
      "INSERT INTO message VALUES ('m1', 'ses_1', 1, '{\"role\":\"user\"}');"
      "INSERT INTO part VALUES ('p1', 'm1', 1, '{\"type\":\"text\",\"text\":\"hi\"}');");
  tk::testing::make_goose_db(home);
  home.write(".local/share/goose/sessions/20240101_120000.jsonl", "{\"working_dir\":\"/w\"}\n");
  tk::testing::make_hermes_db(home, false);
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
  lay_out_every_agent(home);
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

// Every database agent's store, relative to the home.
constexpr const char* kAgentDatabases[] = {
    ".copilot/session-store.db", ".local/share/opencode/opencode.db", ".local/share/goose/sessions/sessions.db",
    ".hermes/state.db",          "work/app/.crush/crush.db",          ".local/share/zed/threads/threads.db",
};

enum class DatabaseState {
  rollback_journal,      // nothing beside the file
  wal_mode_at_rest,      // in WAL mode, its log folded in and gone
  leftover_journal,      // an empty "-journal" left beside it
  live_write_ahead_log,  // an agent writing it: every row only in the log
};

// Puts every agent's database in `state`; the returned connections are the
// agents still writing.
std::vector<tk::sqlite::Database> put_databases_in(const TempHome& home, DatabaseState state) {
  std::vector<tk::sqlite::Database> writers;
  for (const char* db : kAgentDatabases) {
    switch (state) {
      case DatabaseState::rollback_journal: break;
      case DatabaseState::wal_mode_at_rest: sql(home.at(db), "PRAGMA journal_mode=WAL;"); break;
      case DatabaseState::leftover_journal: home.write(std::string(db) + "-journal", ""); break;
      case DatabaseState::live_write_ahead_log: writers.push_back(tk::testing::hold_in_write_ahead_log(home.at(db))); break;
    }
  }
  return writers;
}

// The program's own data folder (where the copies go) beside the home
// rather than in it, so that nothing at all may be new in the home. The
// agents' stores are still found under ~/.local/share.
class DataFolderBesideHome {
 public:
  explicit DataFolderBesideHome(const TempHome& home)
      : path_(home.path() + "-data"), xdg_("XDG_DATA_HOME", path_) {}
  DataFolderBesideHome(const DataFolderBesideHome&) = delete;
  DataFolderBesideHome& operator=(const DataFolderBesideHome&) = delete;
  ~DataFolderBesideHome() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }

 private:
  std::string path_;
  tk::testing::ScopedEnv xdg_;
};

// Every file under the copies' folder, relative to it.
std::vector<std::string> files_under_copies() {
  std::vector<std::string> files;
  const auto root = tk::sources::db_snapshot::copies_root();
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(*root, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file()) files.push_back(it->path().string().substr(root->size() + 1));
  }
  return files;
}

class SourcesReadOnlyDatabases : public ::testing::TestWithParam<DatabaseState> {};

TEST_P(SourcesReadOnlyDatabases, NothingAppearsBesideTheDatabasesAndEveryRowIsRead) {
  TempHome home;
  lay_out_every_agent(home);
  const auto writers = put_databases_in(home, GetParam());
  const DataFolderBesideHome data(home);
  const auto before = tk::testing::tree_fingerprint(home.path());
  // Counts every agent's sessions: with every row only in the log, a reader
  // that skipped it would list none of the database agents'.
  list_and_read_everything(home);
  const auto after = tk::testing::tree_fingerprint(home.path());
  for (const auto& [path, print] : before) {
    EXPECT_EQ(after.count(path) != 0 ? after.at(path) : "(gone)", print) << path;
  }
  for (const auto& [path, print] : after) EXPECT_TRUE(before.contains(path)) << "new entry " << path << ": " << print;

  // One self-contained copy per database written, however often it was
  // opened; none for a database nobody writes.
  const bool written =
      GetParam() == DatabaseState::leftover_journal || GetParam() == DatabaseState::live_write_ahead_log;
  std::size_t copies = 0;
  for (const std::string& file : files_under_copies()) {
    if (file.ends_with(".db")) ++copies;
    EXPECT_TRUE(file.ends_with(".db") || file.ends_with(".lock")) << file;
  }
  EXPECT_EQ(copies, written ? std::size(kAgentDatabases) : 0U);
  tk::sources::db_snapshot::remove_copies();
  EXPECT_TRUE(files_under_copies().empty());
}

std::string state_name(const ::testing::TestParamInfo<DatabaseState>& info) {
  static constexpr const char* kNames[] = {"RollbackJournal", "WalModeAtRest", "LeftoverJournal", "LiveWriteAheadLog"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EveryState, SourcesReadOnlyDatabases,
                         ::testing::Values(DatabaseState::rollback_journal, DatabaseState::wal_mode_at_rest,
                                           DatabaseState::leftover_journal, DatabaseState::live_write_ahead_log),
                         state_name);

std::int64_t goose_sessions() {
  const auto path = tk::sources::agent_db::data_file("goose/sessions/sessions.db");
  if (!path) return -1;
  auto db = tk::sources::agent_db::open_readonly(*path);
  if (!db) return -1;
  auto rows = db->prepare("SELECT count(*) FROM sessions");
  if (!rows || rows->step() != tk::sqlite::Step::row) return -1;
  return rows->column_int64(0);
}

TEST(SourcesReadOnly, ReadersAtOnceShareOneCopyAndANewCommitReplacesIt) {
  TempHome home;
  tk::testing::make_goose_db(home);
  auto writer = tk::testing::hold_in_write_ahead_log(home.at(".local/share/goose/sessions/sessions.db"));
  std::vector<std::int64_t> seen(8, 0);
  {
    std::vector<std::jthread> readers;
    for (std::int64_t& count : seen) readers.emplace_back([&count] { count = goose_sessions(); });
  }
  for (const std::int64_t count : seen) EXPECT_EQ(count, 1);
  EXPECT_EQ(files_under_copies().size(), 2U);  // the copy and this process's lock

  ASSERT_TRUE(writer.exec("INSERT INTO sessions (id, working_dir) VALUES ('20260502_1', '/w')").ok());
  EXPECT_EQ(goose_sessions(), 2);
  EXPECT_EQ(goose_sessions(), 2);
  EXPECT_EQ(files_under_copies().size(), 2U);  // the older copy is gone
  tk::sources::db_snapshot::remove_copies();
}

// A writer that died mid-transaction left a hot journal, and the database
// file holds pages of the transaction it never committed: the copy is rolled
// back, the agent's files are not.
TEST(SourcesReadOnly, HotJournalIsRolledBackInTheCopyOnly) {
  TempHome home;
  const std::string db = tk::testing::make_goose_db(home);
  sql(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
          " INSERT INTO sessions (id, name, working_dir) SELECT 'bulk' || i, hex(randomblob(2000)), '/w' FROM n;");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A one-page cache spills the transaction's pages into the file early.
    auto writer = tk::sqlite::Database::open(db, SQLITE_OPEN_READWRITE);
    const bool spilled = writer && writer->exec("PRAGMA cache_size=1; BEGIN; UPDATE sessions SET name = 'torn';").ok();
    ::_exit(spilled ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(std::filesystem::file_size(db + "-journal"), 0U);
  const DataFolderBesideHome data(home);
  const auto before = tk::testing::tree_fingerprint(home.path());

  auto read = tk::sources::agent_db::open_readonly(db);
  ASSERT_TRUE(read.ok()) << read.error();
  auto torn = read->prepare("SELECT count(*), sum(name = 'torn') FROM sessions");
  ASSERT_TRUE(torn.ok()) << torn.error();
  ASSERT_EQ(torn->step(), tk::sqlite::Step::row);
  EXPECT_EQ(torn->column_int64(0), 201);
  EXPECT_EQ(torn->column_int64(1), 0);

  const auto after = tk::testing::tree_fingerprint(home.path());
  EXPECT_EQ(after, before);
  tk::sources::db_snapshot::remove_copies();
}

// A hot journal may end in the name of a super-journal (a transaction over
// several databases), which a rollback reads and may delete: a journal from
// the agent's folder naming any file of the user's is never rolled back.
TEST(SourcesReadOnly, JournalNamingASuperJournalDeletesNothing) {
  TempHome home;
  const std::string db = tk::testing::make_goose_db(home);
  const std::string victim = home.write("notes/precious.txt", "precious");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto writer = tk::sqlite::Database::open(db, SQLITE_OPEN_READWRITE);
    const bool spilled = writer && writer->exec("PRAGMA cache_size=1; BEGIN; UPDATE messages SET role = 'torn';"
                                                " UPDATE sessions SET name = hex(randomblob(3000));").ok();
    ::_exit(spilled ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The record SQLite writes after a journal's pages: the name, its length,
  // its byte sum and the journal's magic.
  std::string record = std::string(4, '\0') + victim;
  const auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  std::uint32_t sum = 0;
  for (const char c : victim) sum += static_cast<unsigned char>(c);
  record += be32(static_cast<std::uint32_t>(victim.size())) + be32(sum) + "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7";
  std::ofstream(db + "-journal", std::ios::binary | std::ios::app) << record;
  const DataFolderBesideHome data(home);

  auto read = tk::sources::agent_db::open_readonly(db);
  if (read) (void)read->exec("SELECT count(*) FROM sessions");
  EXPECT_EQ(tk::testing::read_file(victim), "precious");
  tk::sources::db_snapshot::remove_copies();
}

// A run that crashed left its folder of copies (its lock free, or lost);
// another run's folder, its lock held, stays. This process's own copies go
// when it exits.
TEST(SourcesReadOnly, CopiesGoWithTheProcessAndCrashedRunsLeftoversAtTheNextCopy) {
  TempHome home;
  tk::testing::make_goose_db(home);
  auto writer = tk::testing::hold_in_write_ahead_log(home.at(".local/share/goose/sessions/sessions.db"));
  const std::string root = *tk::sources::db_snapshot::copies_root();
  home.write(root.substr(home.path().size() + 1) + "/4242-1.lock", "");
  home.write(root.substr(home.path().size() + 1) + "/4242-1/3.db", "old");
  home.write(root.substr(home.path().size() + 1) + "/4343-2/1.db", "old");
  home.write(root.substr(home.path().size() + 1) + "/4444-3.lock", "");
  home.write(root.substr(home.path().size() + 1) + "/4444-3/1.db", "live");
  const int running = ::open((root + "/4444-3.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(running, LOCK_EX | LOCK_NB), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) std::exit(goose_sessions() == 1 && files_under_copies().size() == 4 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> left = files_under_copies();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"4444-3.lock", "4444-3/1.db"}));
  ::close(running);
}

// Watching the home (every folder monitored, the databases' folders too)
// while everything is listed and read changes nothing either.
TEST(SourcesReadOnly, WatchingLeavesEveryAgentFileUntouched) {
  TempHome home;
  lay_out_every_agent(home);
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
