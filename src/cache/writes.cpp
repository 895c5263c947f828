// cache_sessions and prune_cache: each call is one deferred transaction on
// its own connection, rolled back on any error, so other connections see a
// batch or a prune whole or not at all.

#include <chrono>
#include <string>
#include <string_view>

#include "cache/activity_writes.hpp"
#include "cache/database.hpp"
#include "cache/normalize.hpp"
#include "operations.hpp"

namespace tk {

namespace {

constexpr std::size_t kTitleCut = 240;
constexpr std::size_t kMessageCut = 16000;

constexpr std::string_view kUpsertSourceState =
    "INSERT INTO source_state (source_key, source_stamp, parser_version, ok, skipped_lines, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT(source_key) DO UPDATE SET source_stamp=excluded.source_stamp, "
    "parser_version=excluded.parser_version, ok=excluded.ok, skipped_lines=excluded.skipped_lines, "
    "updated_at=excluded.updated_at";
constexpr std::string_view kDeleteMessagesOfSource = "DELETE FROM messages WHERE source_key = ?1";
constexpr std::string_view kDeleteSessionOfSource = "DELETE FROM session_cache WHERE source_key = ?1";
constexpr std::string_view kDeleteMessagesOfMovedSession =
    "DELETE FROM messages WHERE session_id = ?1 AND source_key <> ?2";
constexpr std::string_view kDeleteMovedSession = "DELETE FROM session_cache WHERE session_id = ?1 AND source_key <> ?2";
constexpr std::string_view kInsertMessage =
    "INSERT INTO messages (source_key, session_id, message_id, message_index, role, text) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kUpsertSession =
    "INSERT INTO session_cache (source_key, session_id, agent, title, project, cwd, started_at, updated_at, "
    "message_count, user_message_count, code_block_count, file_path, source_stamp, parser_version, indexed_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15) "
    "ON CONFLICT(source_key) DO UPDATE SET session_id=excluded.session_id, agent=excluded.agent, "
    "title=excluded.title, project=excluded.project, cwd=excluded.cwd, started_at=excluded.started_at, "
    "updated_at=excluded.updated_at, message_count=excluded.message_count, "
    "user_message_count=excluded.user_message_count, code_block_count=excluded.code_block_count, "
    "file_path=excluded.file_path, source_stamp=excluded.source_stamp, parser_version=excluded.parser_version, "
    "indexed_at=excluded.indexed_at";

constexpr std::string_view kPrepareKeepTable =
    "CREATE TEMP TABLE IF NOT EXISTS keep_sources (source_key TEXT PRIMARY KEY); DELETE FROM keep_sources;";
constexpr std::string_view kInsertKeep = "INSERT OR IGNORE INTO keep_sources (source_key) VALUES (?1)";
constexpr std::string_view kPruneMessages =
    "DELETE FROM messages WHERE source_key NOT IN (SELECT source_key FROM keep_sources)";
constexpr std::string_view kPruneSessions =
    "DELETE FROM session_cache WHERE source_key NOT IN (SELECT source_key FROM keep_sources)";
constexpr std::string_view kPruneSources =
    "DELETE FROM source_state WHERE source_key NOT IN (SELECT source_key FROM keep_sources)";

// Rolls back unless committed, so every early return leaves the last
// committed state.
class Transaction {
 public:
  static Result<Transaction> begin(const sqlite::Database& db) {
    if (Status begun = db.exec("BEGIN DEFERRED"); !begun) return begun.failure();
    return Transaction(db);
  }
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() {
    if (db_ != nullptr) (void)db_->exec("ROLLBACK");
  }

  Status commit() {
    Status committed = db_->exec("COMMIT");
    if (committed) db_ = nullptr;
    return committed;
  }

 private:
  explicit Transaction(const sqlite::Database& db) : db_(&db) {}
  const sqlite::Database* db_;
};

// Binds values in order to ?1, ?2, ... and runs the statement once.
class Runner {
 public:
  explicit Runner(const sqlite::Statement& statement) : statement_(statement) {}

  Runner& text(std::string_view value) {
    if (status_) status_ = statement_.bind_text(next_++, value);
    return *this;
  }
  Runner& integer(std::int64_t value) {
    if (status_) status_ = statement_.bind_int64(next_++, value);
    return *this;
  }
  Status run() {
    if (status_) status_ = statement_.run();
    (void)statement_.reset();
    return status_;
  }

 private:
  const sqlite::Statement& statement_;
  int next_ = 1;
  Status status_ = ok_status();
};

std::string write_time_text() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? "0" : std::to_string(ms);
}

struct WriteStatements {
  sqlite::Statement upsert_source_state;
  sqlite::Statement delete_messages_of_source;
  sqlite::Statement delete_session_of_source;
  sqlite::Statement delete_messages_of_moved_session;
  sqlite::Statement delete_moved_session;
  sqlite::Statement insert_message;
  sqlite::Statement upsert_session;
  ActivityWriter activity;

  static Result<WriteStatements> prepare(const sqlite::Database& db) {
    WriteStatements s;
    auto activity = ActivityWriter::prepare(db);
    if (!activity) return activity.failure();
    s.activity = std::move(activity).value();
    const std::pair<sqlite::Statement*, std::string_view> all[] = {
        {&s.upsert_source_state, kUpsertSourceState},
        {&s.delete_messages_of_source, kDeleteMessagesOfSource},
        {&s.delete_session_of_source, kDeleteSessionOfSource},
        {&s.delete_messages_of_moved_session, kDeleteMessagesOfMovedSession},
        {&s.delete_moved_session, kDeleteMovedSession},
        {&s.insert_message, kInsertMessage},
        {&s.upsert_session, kUpsertSession},
    };
    for (const auto& [slot, sql] : all) {
      auto prepared = db.prepare(sql);
      if (!prepared) return prepared.failure();
      *slot = std::move(prepared).value();
    }
    return s;
  }
};

// Inserts the search form of one text; returns whether a row was written.
Result<bool> insert_search_row(const WriteStatements& s, const CacheWrite& write, const CacheSession& session,
                               std::string_view message_id, std::int64_t message_index, std::string_view role,
                               std::string_view text, std::size_t cut) {
  const std::string search_text = normalize_search_text(cut_to_chars(text, cut));
  if (is_blank(search_text)) return false;
  Status inserted = Runner(s.insert_message)
                        .text(write.source_key)
                        .text(session.session_id)
                        .text(message_id)
                        .integer(message_index)
                        .text(role)
                        .text(search_text)
                        .run();
  if (!inserted) return inserted.failure();
  return true;
}

// Stores one write; returns the number of message rows it inserted.
Result<std::int64_t> store_write(const WriteStatements& s, const CacheWrite& write, const std::string& write_time) {
  Status done = Runner(s.upsert_source_state)
                    .text(write.source_key)
                    .text(write.source_stamp)
                    .integer(write.parser_version)
                    .integer(write.ok ? 1 : 0)
                    .integer(write.skipped_lines)
                    .text(write_time)
                    .run();
  if (!done) return done.failure();
  if (done = Runner(s.delete_messages_of_source).text(write.source_key).run(); !done) return done.failure();
  if (done = s.activity.erase_source(write.source_key); !done) return done.failure();

  if (!write.session) {
    if (done = Runner(s.delete_session_of_source).text(write.source_key).run(); !done) return done.failure();
    return 0;
  }
  const CacheSession& session = *write.session;

  // The newest write of a session id wins when it shows up under another source.
  done = Runner(s.delete_messages_of_moved_session).text(session.session_id).text(write.source_key).run();
  if (!done) return done.failure();
  done = Runner(s.delete_moved_session).text(session.session_id).text(write.source_key).run();
  if (!done) return done.failure();
  if (done = s.activity.erase_moved_session(session.session_id, write.source_key); !done) return done.failure();

  std::int64_t inserted = 0;
  auto title_row = insert_search_row(s, write, session, "", -1, "title", session.title, kTitleCut);
  if (!title_row) return title_row.failure();
  inserted += *title_row ? 1 : 0;
  for (const CachedMessage& message : write.messages) {
    auto row = insert_search_row(s, write, session, message.message_id, message.message_index, message.role,
                                 message.text, kMessageCut);
    if (!row) return row.failure();
    inserted += *row ? 1 : 0;
  }

  done = Runner(s.upsert_session)
             .text(write.source_key)
             .text(session.session_id)
             .text(session.agent)
             .text(session.title)
             .text(session.project)
             .text(session.cwd)
             .text(session.started_at)
             .text(session.updated_at)
             .integer(session.message_count)
             .integer(session.user_message_count)
             .integer(session.code_block_count)
             .text(session.file_path)
             .text(write.source_stamp)
             .integer(write.parser_version)
             .text(write_time)
             .run();
  if (!done) return done.failure();
  if (done = s.activity.store(write, session); !done) return done.failure();
  return inserted;
}

}  // namespace

Result<std::int64_t> cache_sessions_blocking(const std::vector<CacheWrite>& writes) {
  auto db = open_db();
  if (!db) return db.failure();
  auto transaction = Transaction::begin(*db);
  if (!transaction) return transaction.failure();
  const std::string write_time = write_time_text();
  auto statements = WriteStatements::prepare(*db);
  if (!statements) return statements.failure();

  std::int64_t inserted = 0;
  for (const CacheWrite& write : writes) {
    auto stored = store_write(*statements, write, write_time);
    if (!stored) return stored.failure();
    inserted += *stored;
  }
  if (Status committed = transaction->commit(); !committed) return committed.failure();
  return inserted;
}

Result<std::int64_t> prune_cache_blocking(const std::vector<std::string>& keep_source_keys) {
  auto db = open_db();
  if (!db) return db.failure();
  auto transaction = Transaction::begin(*db);
  if (!transaction) return transaction.failure();

  if (Status ready = db->exec(std::string(kPrepareKeepTable)); !ready) return ready.failure();
  {
    auto insert_keep = db->prepare(kInsertKeep);
    if (!insert_keep) return insert_keep.failure();
    for (const std::string& key : keep_source_keys) {
      if (Status kept = Runner(*insert_keep).text(key).run(); !kept) return kept.failure();
    }
  }

  std::int64_t removed_sessions = 0;
  std::vector<std::string_view> prunes = ActivityWriter::prune_statements();
  prunes.insert(prunes.end(), {kPruneMessages, kPruneSessions, kPruneSources});
  for (std::string_view sql : prunes) {
    auto statement = db->prepare(sql);
    if (!statement) return statement.failure();
    if (Status ran = statement->run(); !ran) return ran.failure();
    if (sql == kPruneSessions) removed_sessions = db->changes();
  }
  if (Status committed = transaction->commit(); !committed) return committed.failure();
  return removed_sessions;
}

}  // namespace tk
