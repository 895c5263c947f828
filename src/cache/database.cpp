#include "cache/database.hpp"

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cache/transaction.hpp"
#include "util/log.hpp"
#include "util/app_dirs.hpp"
#include "util/file_identity.hpp"

namespace tk {

namespace {

constexpr const char* kAsideInfix = ".corrupt-";

// Drops run one by one, each only if it exists; the last two tables belong to
// an earlier layout of the cache.
constexpr const char* kDropStatements[] = {
    "DROP TABLE IF EXISTS usage;", "DROP TABLE IF EXISTS activity;",
    "DROP TABLE IF EXISTS messages_fts;", "DROP TABLE IF EXISTS messages;", "DROP TABLE IF EXISTS session_cache;",
    "DROP TABLE IF EXISTS source_state;", "DROP TABLE IF EXISTS sessions_fts;", "DROP TABLE IF EXISTS sessions;",
    "DROP TABLE IF EXISTS index_backlog;", "DROP TABLE IF EXISTS session_alias;",
};

// Each later version's changes to the one before, in order: a cache of
// version 4 or later keeps its rows and takes the steps it lacks; an older
// one is rebuilt.
struct Migration {
  int to_version;
  std::initializer_list<const char*> statements;
};
constexpr int kOldestMigratableVersion = 4;
const Migration kMigrations[] = {
    // The archive: sessions whose source is gone, the agent's own ids, moves.
    {5,
     {"ALTER TABLE session_cache ADD COLUMN removed_at INTEGER;",
      "ALTER TABLE session_cache ADD COLUMN agent_session_id TEXT NOT NULL DEFAULT '';"}},
    // Failed tool calls and their exit codes.
    {6,
     {"ALTER TABLE messages ADD COLUMN failed INTEGER NOT NULL DEFAULT 0;",
      "ALTER TABLE messages ADD COLUMN exit_code INTEGER;"}},
    // Usage counted once per response across the archive and priced when
    // asked: both tables are made anew and filled again by the re-parse the
    // parsers' new version asks for.
    {7, {"DROP TABLE IF EXISTS usage;", "DROP TABLE IF EXISTS activity;"}},
    // The tool a message is about, for the search's tool: filter (filled by
    // the re-parse the parsers' new version asks for).
    {8, {"ALTER TABLE messages ADD COLUMN tool TEXT;"}},
    // A sub-agent's session names the session that started it.
    {9, {"ALTER TABLE session_cache ADD COLUMN parent_agent_session_id TEXT NOT NULL DEFAULT '';"}},
};

// messages_fts is an external-content index over messages; the triggers keep
// it equal to messages, and nothing else writes to it. The prefix indexes of
// one to three characters spare a search for a short prefix ("t", "re",
// "the") the merge of every matching term's full list, which costs the same
// whatever rowid range a searching connection asks for.
constexpr const char* kCreateStatements[] = {
    R"(CREATE TABLE IF NOT EXISTS source_state (
  source_key TEXT PRIMARY KEY,
  source_stamp TEXT NOT NULL,
  parser_version INTEGER NOT NULL,
  ok INTEGER NOT NULL,
  skipped_lines INTEGER NOT NULL DEFAULT 0,
  updated_at TEXT NOT NULL
);)",
    R"(CREATE TABLE IF NOT EXISTS session_cache (
  source_key TEXT PRIMARY KEY,
  session_id TEXT NOT NULL UNIQUE,
  agent TEXT NOT NULL,
  title TEXT NOT NULL,
  project TEXT NOT NULL,
  cwd TEXT NOT NULL,
  started_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  message_count INTEGER NOT NULL,
  user_message_count INTEGER NOT NULL,
  code_block_count INTEGER NOT NULL DEFAULT 0,
  file_path TEXT NOT NULL,
  source_stamp TEXT NOT NULL,
  parser_version INTEGER NOT NULL,
  indexed_at TEXT NOT NULL,
  removed_at INTEGER,
  agent_session_id TEXT NOT NULL DEFAULT '',
  parent_agent_session_id TEXT NOT NULL DEFAULT ''
);)",
    // A session that moved keeps its old id here, so links, recent lists
    // and the last open session still find it.
    R"(CREATE TABLE IF NOT EXISTS session_alias (
  old_id TEXT PRIMARY KEY,
  new_id TEXT NOT NULL
);)",
    "CREATE INDEX IF NOT EXISTS idx_session_cache_updated ON session_cache(updated_at DESC);",
    "CREATE INDEX IF NOT EXISTS idx_session_cache_agent ON session_cache(agent);",
    // The few removed sessions, found without reading every row.
    "CREATE INDEX IF NOT EXISTS idx_session_cache_removed ON session_cache(removed_at) WHERE removed_at IS NOT NULL;",
    // A session's sub-agents and a sub-agent's parent, found by the agents'
    // own ids; most sessions have neither.
    "CREATE INDEX IF NOT EXISTS idx_session_cache_agent_session ON session_cache(agent_session_id) "
    "WHERE agent_session_id <> '';",
    "CREATE INDEX IF NOT EXISTS idx_session_cache_parent ON session_cache(parent_agent_session_id) "
    "WHERE parent_agent_session_id <> '';",
    // `failed`: a tool message whose call failed, with `exit_code` when the
    // log gave one; `tool`: the tool a call or result message is about. (No comment inside the statement: SQLite keeps the text,
    // and dropping or adding a column edits it.)
    R"(CREATE TABLE IF NOT EXISTS messages (
  rowid INTEGER PRIMARY KEY AUTOINCREMENT,
  source_key TEXT NOT NULL,
  session_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  message_index INTEGER NOT NULL,
  role TEXT NOT NULL,
  text TEXT NOT NULL,
  failed INTEGER NOT NULL DEFAULT 0,
  exit_code INTEGER,
  tool TEXT
);)",
    "CREATE INDEX IF NOT EXISTS idx_messages_source ON messages(source_key);",
    // Partial: only the few rows the is:error and tool: filters read.
    "CREATE INDEX IF NOT EXISTS idx_messages_failed ON messages(failed) WHERE failed = 1;",
    "CREATE INDEX IF NOT EXISTS idx_messages_tool ON messages(tool COLLATE NOCASE) WHERE tool IS NOT NULL;",
    "CREATE INDEX IF NOT EXISTS idx_messages_session ON messages(session_id);",
    R"(CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5(
  text,
  content='messages',
  content_rowid='rowid',
  tokenize='unicode61 remove_diacritics 2',
  prefix='1 2 3'
);)",
    // Token usage as each message's log states it; NULL is unknown, never 0.
    // A response logged again (a resumed or forked session repeats its
    // records) has the same dedupe_key, the response and request ids; only
    // the earliest record of a key is counted (counted = 1), ordered by the
    // message's time, then the end of its session, then the source key.
    // prompt_class groups requests by the price table's long-context tiers;
    // a message whose log states its cost has class -1.
    R"(CREATE TABLE IF NOT EXISTS usage (
  source_key TEXT NOT NULL,
  session_id TEXT NOT NULL,
  message_index INTEGER NOT NULL,
  model TEXT,
  response_id TEXT,
  request_id TEXT,
  dedupe_key TEXT,
  at_ms INTEGER NOT NULL,
  session_end_ms INTEGER NOT NULL,
  day TEXT NOT NULL,
  prompt_class INTEGER NOT NULL,
  counted INTEGER NOT NULL,
  input_tokens INTEGER,
  output_tokens INTEGER,
  cache_read_tokens INTEGER,
  cache_write_tokens INTEGER,
  cache_write_1h_tokens INTEGER,
  reasoning_tokens INTEGER,
  stated_cost_micros INTEGER
);)",
    "CREATE INDEX IF NOT EXISTS idx_usage_source ON usage(source_key);",
    "CREATE INDEX IF NOT EXISTS idx_usage_session ON usage(session_id);",
    "CREATE INDEX IF NOT EXISTS idx_usage_dedupe ON usage(dedupe_key) WHERE dedupe_key IS NOT NULL;",
    // The same messages summed per local day, session, model (empty for
    // messages without a stated model) and prompt class; tokens of counted
    // usage only. Kept in day order, so a year of insights reads one run of
    // rows instead of every message.
    R"(CREATE TABLE IF NOT EXISTS activity (
  day TEXT NOT NULL,
  session_id TEXT NOT NULL,
  model TEXT NOT NULL,
  prompt_class INTEGER NOT NULL,
  source_key TEXT NOT NULL,
  agent TEXT NOT NULL,
  project TEXT NOT NULL,
  messages INTEGER NOT NULL,
  user_messages INTEGER NOT NULL,
  usage_messages INTEGER NOT NULL DEFAULT 0,
  input_tokens INTEGER,
  output_tokens INTEGER,
  cache_read_tokens INTEGER,
  cache_write_tokens INTEGER,
  cache_write_1h_tokens INTEGER,
  reasoning_tokens INTEGER,
  stated_cost_micros INTEGER,
  PRIMARY KEY (day, session_id, model, prompt_class)
) WITHOUT ROWID;)",
    "CREATE INDEX IF NOT EXISTS idx_activity_source ON activity(source_key);",
    "CREATE INDEX IF NOT EXISTS idx_activity_session ON activity(session_id);",
    // While a row of index_backlog exists, rows above its indexed_upto are
    // not in the index yet (a first scan fills the tables and builds the
    // index once at the end); the triggers leave them out of it.
    R"(CREATE TABLE IF NOT EXISTS index_backlog (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  indexed_upto INTEGER NOT NULL
);)",
    R"(CREATE TRIGGER IF NOT EXISTS messages_ai AFTER INSERT ON messages
WHEN NOT EXISTS (SELECT 1 FROM index_backlog) BEGIN
  INSERT INTO messages_fts(rowid, text) VALUES (new.rowid, new.text);
END;)",
    R"(CREATE TRIGGER IF NOT EXISTS messages_ad AFTER DELETE ON messages
WHEN old.rowid <= coalesce((SELECT indexed_upto FROM index_backlog), old.rowid) BEGIN
  INSERT INTO messages_fts(messages_fts, rowid, text) VALUES ('delete', old.rowid, old.text);
END;)",
    R"(CREATE TRIGGER IF NOT EXISTS messages_au AFTER UPDATE ON messages BEGIN
  INSERT INTO messages_fts(messages_fts, rowid, text)
    SELECT 'delete', old.rowid, old.text
    WHERE old.rowid <= coalesce((SELECT indexed_upto FROM index_backlog), old.rowid);
  INSERT INTO messages_fts(rowid, text) SELECT new.rowid, new.text WHERE NOT EXISTS (SELECT 1 FROM index_backlog);
END;)",
    // Fewer, larger segments per flush of the index's in-memory hash.
    "INSERT INTO messages_fts(messages_fts, rank) VALUES ('hashsize', 67108864);",
};

struct OpenError {
  std::string text;
  bool bad_file = false;  // SQLite found the file corrupt or not a database
};

std::optional<FileIdentity> identity_of(const std::string& path) { return file_identity(path, LinkHandling::entry_itself); }

OpenError error_of(const sqlite::Database& db, std::string text) { return {std::move(text), db.found_bad_file()}; }

// The cache holds copies of private conversations: the file is created
// owner-only, and SQLite gives its -wal and -shm files the same mode. Files
// of ours in any other mode are set back to 0600: wider ones were left by an
// older build, and a read-only "-shm" (left when the database was read-only
// once) would make SQLite refuse every later write without saying why.
void prepare_private_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string file = path + suffix;
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 0777) != 0600) {
      ::chmod(file.c_str(), 0600);
    }
  }
}

// Switching a file to write-ahead logging takes an exclusive lock, and SQLite
// does not call the busy handler for it: calls that meet on a new file would
// fail at once with "database is locked". They wait here instead, for the
// same five seconds as every other lock. Once the file is in WAL mode the
// pragma changes nothing and passes at the first try.
Status set_journal_mode(const sqlite::Database& db) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCacheBusyTimeoutMs);
  for (int wait_ms = 1;; wait_ms = std::min(wait_ms * 2, 50)) {
    Status done = db.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    if (done || (sqlite3_errcode(db.get()) & 0xFF) != SQLITE_BUSY) return done;
    if (std::chrono::steady_clock::now() >= deadline) return done;
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  }
}

// A ready connection, or the error that stopped it; a failed connection is
// closed when this is returned.
struct Opened {
  std::optional<sqlite::Database> db;
  OpenError error;
  std::optional<FileIdentity> file;  // the file this attempt opened
};

Opened open_and_check(const std::string& path) {
  prepare_private_file(path);
  Opened result;
  result.file = identity_of(path);
  auto opened = sqlite::Database::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!opened) {
    result.error = OpenError{opened.error()};
    return result;
  }
  sqlite::Database db = std::move(opened).value();
  db.set_busy_timeout(kCacheBusyTimeoutMs);
  const auto failed = [&](std::string text) {
    result.error = error_of(db, std::move(text));
    return std::move(result);
  };

  if (Status pragmas = set_journal_mode(db); !pragmas) return failed(pragmas.error());

  const auto read_version = [&]() -> Result<std::int64_t> {
    auto statement = db.prepare("PRAGMA user_version;");
    if (!statement) return statement.failure();
    if (statement->step() == sqlite::Step::error) return fail(statement->error_text());
    return statement->column_int64(0);
  };
  auto version = read_version();
  if (!version) return failed(version.error());

  if (*version != kCacheSchemaVersion) {
    // The rebuild holds the write lock and looks at the version again under
    // it: two calls that both found an old or new file would otherwise both
    // rebuild, and the second would drop what the first had already written.
    // A rebuild that fails rolls back and leaves the version unset, so the
    // next open tries again.
    auto transaction = Transaction::begin(db, Transaction::Lock::immediate);
    if (!transaction) return failed(transaction.error());
    version = read_version();
    if (!version) return failed(version.error());
    const auto migrate = [&]() -> Status {
      for (const Migration& step : kMigrations) {
        if (step.to_version <= *version) continue;
        for (const char* sql : step.statements) {
          if (Status done = db.exec(sql); !done) return done;
        }
      }
      return ok_status();
    };
    bool rebuild = *version != kCacheSchemaVersion;
    if (*version >= kOldestMigratableVersion && *version < kCacheSchemaVersion) {
      // A file whose tables are not what its version says (a build between
      // releases wrote it) cannot take the steps: it is rebuilt instead, and
      // the kept copies bring back what only they still hold.
      Status migrated = migrate();
      rebuild = !migrated;
      if (!migrated) log::warning("cache: rebuilding " + path + ": its version " + std::to_string(*version) +
                                  " does not migrate (" + migrated.error() + ")");
    }
    if (rebuild) {
      for (const char* sql : kDropStatements) {
        if (Status done = db.exec(sql); !done) return failed(done.error());
      }
    }
    if (*version != kCacheSchemaVersion) {
      for (const char* sql : kCreateStatements) {
        if (Status done = db.exec(sql); !done) return failed(done.error());
      }
      const std::string set_version = "PRAGMA user_version = " + std::to_string(kCacheSchemaVersion) + ";";
      if (Status done = db.exec(set_version); !done) return failed(done.error());
    }
    if (Status done = transaction->commit(); !done) return failed(done.error());
  }

  // Load the schema and connect the full-text table now, outside any
  // transaction. Connecting it reads the index's configuration; done first
  // inside a deferred transaction, that read would pin a snapshot, and a
  // writer meeting another writer would then fail at once with "database is
  // locked" instead of waiting out the busy timeout.
  if (auto warm = db.prepare("SELECT 1 FROM messages_fts LIMIT 0"); !warm) return failed(warm.error());
  result.db = std::move(db);
  return result;
}

std::string aside_name(const std::string& path) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return path + kAsideInfix + std::to_string(now.count());
}

// Each copy holds a whole cache: only the newest one is kept.
void remove_older_copies(const std::string& path, const std::string& newest) {
  const std::filesystem::path file(path);
  const std::string prefix = file.filename().string() + kAsideInfix;
  const std::string keep = std::filesystem::path(newest).filename().string();
  // Runs when a connection closes, so nothing here may throw.
  std::error_code error;
  std::vector<std::filesystem::path> older;
  for (std::filesystem::directory_iterator it(file.parent_path(), error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix) && name != keep && name != keep + "-wal") older.push_back(it->path());
  }
  for (const auto& stale : older) std::filesystem::remove(stale, error);
}

// Keeps the bad file (and its write-ahead log, which must not be replayed into
// the fresh file) beside the database; the shared-memory index is rebuilt.
// Only the file this call opened is moved: another connection may already
// have put a fresh cache in its place.
std::atomic<void (*)()> close_idle_connections{nullptr};

void move_aside(const std::string& path, const std::optional<FileIdentity>& opened_file) {
  if (!opened_file || identity_of(path) != opened_file) return;
  if (auto close_idle = close_idle_connections.load()) close_idle();
  const std::string aside = aside_name(path);
  if (std::rename(path.c_str(), aside.c_str()) != 0) return;
  std::rename((path + "-wal").c_str(), (aside + "-wal").c_str());
  ::unlink((path + "-shm").c_str());
  remove_older_copies(path, aside);
}

// The cache is disposable: a file SQLite cannot use would otherwise fail
// every cache command until the user removed it by hand. A file found bad
// while a command works on it (a damaged index page, say) is moved aside
// once the command's connection is closed, and the next call starts a fresh
// cache that the next scan fills.
sqlite::Database watched(Opened opened, const std::string& path) {
  sqlite::Database db = std::move(*opened.db);
  db.on_bad_file([path, file = opened.file] { move_aside(path, file); });
  return db;
}

// Why this process cannot write the cache at `path`, if it cannot: SQLite
// would otherwise open it read-only without a word and then refuse the first
// write, or fail to read a database in WAL mode whose side files it cannot
// make.
std::optional<std::string> unwritable(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  if (::access(folder.c_str(), W_OK) != 0) return "the data folder " + folder + " is not writable";
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) {
    return "the cache file " + path + " is not writable";
  }
  return std::nullopt;
}

// A read-only connection on a cache that cannot be written. Read as it is
// where SQLite can (a write-ahead log and its index left beside it are
// used); else immutable, which needs no side file but sees only what was
// checkpointed into the file, which is everything after a clean exit.
Result<sqlite::Database> open_read_only(const std::string& path, const std::string& why) {
  if (::access(path.c_str(), F_OK) != 0) return fail(why);
  std::string cause;
  for (const char* query : {"mode=ro", "mode=ro&immutable=1"}) {
    auto opened = sqlite::Database::open(sqlite::file_uri(path, query),
                                         SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
    if (!opened) {
      cause = opened.error();
      continue;
    }
    sqlite::Database db = std::move(opened).value();
    db.set_busy_timeout(kCacheBusyTimeoutMs);
    auto version = db.prepare("PRAGMA user_version;");
    if (!version || version->step() != sqlite::Step::row) {
      cause = version ? version->error_text() : version.error();
      continue;
    }
    if (version->column_int64(0) != kCacheSchemaVersion) return fail(why + " and holds a cache of another version");
    if (auto warm = db.prepare("SELECT 1 FROM messages_fts LIMIT 0"); !warm) {
      cause = warm.error();
      continue;
    }
    return db;
  }
  return fail(why + " (" + cause + ")");
}

}  // namespace

Result<sqlite::Database> open_db_file(const std::string& path, CacheAccess access) {
  if (const auto why = unwritable(path)) {
    if (access == CacheAccess::write) return fail(*why);
    return open_read_only(path, *why);
  }
  Opened first = open_and_check(path);
  if (first.db) return watched(std::move(first), path);
  if (!first.error.bad_file) return fail(first.error.text);

  move_aside(path, first.file);
  Opened second = open_and_check(path);
  if (second.db) return watched(std::move(second), path);
  return fail(second.error.text);
}

void set_close_idle_before_move_aside(void (*close_idle)()) { close_idle_connections = close_idle; }

Result<std::string> cache_file_path() {
  auto dir = app_data_dir();
  if (!dir) return dir.failure();
  if (Status made = make_private_dir(*dir, 0700); !made) return made.failure();
  return *dir + "/" + kCacheFileName;
}

Result<sqlite::Database> open_db(CacheAccess access) {
  auto path = cache_file_path();
  if (!path) return path.failure();
  return open_db_file(*path, access);
}

}  // namespace tk
