// cache_sessions and prune_cache: each call is one deferred transaction,
// rolled back on any error, so other connections see a batch or a prune whole
// or not at all. A batch's search texts are made before the process's write
// lock is taken; a first scan may leave the full-text index to
// build_search_index.

#include "cache/writes.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "cache/activity_writes.hpp"
#include "archive/kept_copies.hpp"
#include "cache/database.hpp"
#include "cache/kept_sessions.hpp"
#include "cache/normalize.hpp"
#include "cache/statement_runner.hpp"
#include "cache/transaction.hpp"
#include "cache/writer.hpp"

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
    "INSERT INTO messages (source_key, session_id, message_id, message_index, role, text, failed, exit_code, tool) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr std::string_view kUpsertSession =
    "INSERT INTO session_cache (source_key, session_id, agent, title, project, cwd, started_at, updated_at, "
    "message_count, user_message_count, code_block_count, file_path, source_stamp, parser_version, indexed_at, "
    "agent_session_id, removed_at, parent_agent_session_id) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18) "
    "ON CONFLICT(source_key) DO UPDATE SET session_id=excluded.session_id, agent=excluded.agent, "
    "title=excluded.title, project=excluded.project, cwd=excluded.cwd, started_at=excluded.started_at, "
    "updated_at=excluded.updated_at, message_count=excluded.message_count, "
    "user_message_count=excluded.user_message_count, code_block_count=excluded.code_block_count, "
    "file_path=excluded.file_path, source_stamp=excluded.source_stamp, parser_version=excluded.parser_version, "
    "indexed_at=excluded.indexed_at, agent_session_id=excluded.agent_session_id, removed_at=excluded.removed_at, "
    "parent_agent_session_id=excluded.parent_agent_session_id";

constexpr std::string_view kPrepareKeepTable =
    "CREATE TEMP TABLE IF NOT EXISTS keep_sources (source_key TEXT PRIMARY KEY); DELETE FROM keep_sources;";
constexpr std::string_view kInsertKeep = "INSERT OR IGNORE INTO keep_sources (source_key) VALUES (?1)";
constexpr std::string_view kPruneMessages =
    "DELETE FROM messages WHERE source_key NOT IN (SELECT source_key FROM keep_sources)";
constexpr std::string_view kPruneSessions =
    "DELETE FROM session_cache WHERE source_key NOT IN (SELECT source_key FROM keep_sources)";
constexpr std::string_view kSelectPruneRows =
    "SELECT source_key, session_id, agent, agent_session_id, removed_at FROM session_cache";
constexpr std::string_view kUnkeep = "DELETE FROM keep_sources WHERE source_key = ?1";
constexpr std::string_view kSetRemovedAt = "UPDATE session_cache SET removed_at = ?2 WHERE source_key = ?1";
constexpr std::string_view kRetargetAliases = "UPDATE session_alias SET new_id = ?2 WHERE new_id = ?1";
constexpr std::string_view kInsertAlias =
    "INSERT INTO session_alias (old_id, new_id) VALUES (?1, ?2) "
    "ON CONFLICT(old_id) DO UPDATE SET new_id = excluded.new_id";
// A session that moved back to an id it once had is no alias of itself.
constexpr std::string_view kDropSelfAliases = "DELETE FROM session_alias WHERE old_id = new_id";
constexpr std::string_view kPruneSources =
    "DELETE FROM source_state WHERE source_key NOT IN (SELECT source_key FROM keep_sources)";

std::string write_time_text() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? "0" : std::to_string(ms);
}

constexpr std::string_view kStartIndexBacklog =
    "INSERT INTO index_backlog (id, indexed_upto) "
    "SELECT 1, coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'messages'), 0) "
    "WHERE NOT EXISTS (SELECT 1 FROM messages) AND NOT EXISTS (SELECT 1 FROM index_backlog)";
constexpr std::string_view kTouchIndexBacklog = "UPDATE index_backlog SET indexed_upto = indexed_upto";
constexpr std::string_view kIndexedUpto = "SELECT indexed_upto FROM index_backlog";
constexpr std::string_view kLastRow = "SELECT coalesce(max(rowid), 0) FROM messages";
constexpr std::string_view kIndexRange =
    "INSERT INTO messages_fts(rowid, text) SELECT rowid, text FROM messages WHERE rowid > ?1 AND rowid <= ?2";
constexpr std::string_view kAdvanceIndexBacklog = "UPDATE index_backlog SET indexed_upto = ?1";
constexpr std::string_view kCountRows = "SELECT count(*) FROM messages";
constexpr std::string_view kEndIndexBacklog = "DELETE FROM index_backlog";

struct WriteStatements {
  const sqlite::Statement* upsert_source_state = nullptr;
  const sqlite::Statement* delete_messages_of_source = nullptr;
  const sqlite::Statement* delete_session_of_source = nullptr;
  const sqlite::Statement* delete_messages_of_moved_session = nullptr;
  const sqlite::Statement* delete_moved_session = nullptr;
  const sqlite::Statement* insert_message = nullptr;
  const sqlite::Statement* upsert_session = nullptr;
  ActivityWriter activity;

  static Result<WriteStatements> prepare(WriterSession& session) {
    WriteStatements s;
    auto activity = ActivityWriter::prepare(session.db());
    if (!activity) return activity.failure();
    s.activity = std::move(activity).value();
    const std::pair<const sqlite::Statement**, std::string_view> all[] = {
        {&s.upsert_source_state, kUpsertSourceState},
        {&s.delete_messages_of_source, kDeleteMessagesOfSource},
        {&s.delete_session_of_source, kDeleteSessionOfSource},
        {&s.delete_messages_of_moved_session, kDeleteMessagesOfMovedSession},
        {&s.delete_moved_session, kDeleteMovedSession},
        {&s.insert_message, kInsertMessage},
        {&s.upsert_session, kUpsertSession},
    };
    for (const auto& [slot, sql] : all) {
      auto prepared = session.statement(sql);
      if (!prepared) return prepared.failure();
      *slot = *prepared;
    }
    return s;
  }
};

// The search form of a text, or nothing when it is blank.
std::optional<std::string> search_form(std::string_view text, std::size_t cut) {
  std::string search_text = normalize_search_text(cut_to_chars(text, cut));
  if (is_blank(search_text)) return std::nullopt;
  return search_text;
}

// A write with its rows' search texts already made: the part of a batch
// that needs no lock, done before the writer is taken.
struct PreparedWrite {
  CacheWrite write;
  std::optional<std::string> title_row;
  // Indexes into write.messages of the rows to insert; their texts are
  // replaced by their search forms.
  std::vector<std::size_t> message_rows;
  ActivitySums activity;
  // Read from its kept copy: when its source was found gone.
  std::optional<std::int64_t> removed_at_ms;
};

PreparedWrite prepare_write(CacheWrite&& write) {
  PreparedWrite prepared{std::move(write), std::nullopt, {}, {}};
  if (!prepared.write.session) return prepared;
  prepared.activity = activity_sums(prepared.write, *prepared.write.session);
  if (auto kept = archive::entry_of(prepared.write.source_key)) prepared.removed_at_ms = kept->missing_ms;
  prepared.title_row = search_form(prepared.write.session->title, kTitleCut);
  prepared.message_rows.reserve(prepared.write.messages.size());
  for (std::size_t i = 0; i < prepared.write.messages.size(); ++i) {
    CachedMessage& message = prepared.write.messages[i];
    auto text = search_form(message.text, kMessageCut);
    if (!text) continue;
    message.text = std::move(*text);
    prepared.message_rows.push_back(i);
  }
  return prepared;
}

// How a row's call ended; the title row's call never failed.
struct RowOutcome {
  bool failed = false;
  std::optional<std::int64_t> exit_code;
  std::optional<std::string> tool;
};

Status insert_row(const WriteStatements& s, const CacheWrite& write, std::string_view message_id,
                  std::int64_t message_index, std::string_view role, std::string_view search_text,
                  const RowOutcome& outcome = {}) {
  return Runner(*s.insert_message)
      .text(write.source_key)
      .text(write.session->session_id)
      .text(message_id)
      .integer(message_index)
      .text(role)
      .text(search_text)
      .integer(outcome.failed ? 1 : 0)
      .maybe_integer(outcome.exit_code)
      .maybe_text(outcome.tool)
      .run();
}

// Stores one write; returns the number of message rows it inserted.
Result<std::int64_t> store_write(const WriteStatements& s, const PreparedWrite& prepared,
                                 const std::string& write_time) {
  const CacheWrite& write = prepared.write;
  Status done = Runner(*s.upsert_source_state)
                    .text(write.source_key)
                    .text(write.source_stamp)
                    .integer(write.parser_version)
                    .integer(write.ok ? 1 : 0)
                    .integer(write.skipped_lines)
                    .text(write_time)
                    .run();
  if (!done) return done.failure();
  if (done = Runner(*s.delete_messages_of_source).text(write.source_key).run(); !done) return done.failure();
  if (done = s.activity.erase_source(write.source_key); !done) return done.failure();

  if (!write.session) {
    if (done = Runner(*s.delete_session_of_source).text(write.source_key).run(); !done) return done.failure();
    return 0;
  }
  const CacheSession& session = *write.session;

  // The newest write of a session id wins when it shows up under another source.
  done = Runner(*s.delete_messages_of_moved_session).text(session.session_id).text(write.source_key).run();
  if (!done) return done.failure();
  done = Runner(*s.delete_moved_session).text(session.session_id).text(write.source_key).run();
  if (!done) return done.failure();
  if (done = s.activity.erase_moved_session(session.session_id, write.source_key); !done) return done.failure();

  std::int64_t inserted = 0;
  if (prepared.title_row) {
    if (done = insert_row(s, write, "", -1, "title", *prepared.title_row); !done) return done.failure();
    inserted += 1;
  }
  for (std::size_t index : prepared.message_rows) {
    const CachedMessage& message = write.messages[index];
    done = insert_row(s, write, message.message_id, message.message_index, message.role, message.text,
                      {message.failed, message.exit_code, message.tool_name});
    if (!done) return done.failure();
    inserted += 1;
  }

  done = Runner(*s.upsert_session)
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
             .text(session.agent_session_id)
             .maybe_integer(prepared.removed_at_ms)
             .text(session.parent_agent_session_id)
             .run();
  if (!done) return done.failure();
  if (done = s.activity.store(write, session, prepared.activity); !done) return done.failure();
  return inserted;
}

Status run_statement(WriterSession& session, std::string_view sql) {
  auto statement = session.statement(sql);
  if (!statement) return statement.failure();
  return Runner(**statement).run();
}

// The deferred index in steps of rowid ranges, one transaction each, with
// the write-ahead log checkpointed between them: one transaction for the
// whole build held the whole index in the log until it committed (the
// cache and its log then reached about 1.4 times the finished cache), and
// the write lock for minutes. The mark in index_backlog moves with each
// step, so the triggers keep every indexed row in step meanwhile and a build
// cut short resumes where it stopped. Returns nothing while rows remain,
// else the rows the index holds (0 when there was no backlog).
std::atomic<std::int64_t> index_step_rows{kIndexBuildStepRows};

Result<std::optional<std::int64_t>> build_backlog_step(WriterSession& session) {
  auto transaction = Transaction::begin(session.db());
  if (!transaction) return transaction.failure();
  // A write first, so the transaction holds the write lock before it reads.
  if (Status touched = run_statement(session, kTouchIndexBacklog); !touched) return touched.failure();
  if (session.db().changes() == 0) return std::optional<std::int64_t>{0};
  auto upto = sqlite::first_integer(session.db(), kIndexedUpto);
  if (!upto) return upto.failure();
  auto last = sqlite::first_integer(session.db(), kLastRow);
  if (!last) return last.failure();
  if (*upto < *last) {
    const std::int64_t next = *last - *upto > index_step_rows.load() ? *upto + index_step_rows.load() : *last;
    auto range = session.statement(kIndexRange);
    if (!range) return range.failure();
    if (Status indexed = Runner(**range).integer(*upto).integer(next).run(); !indexed) return indexed.failure();
    auto advance = session.statement(kAdvanceIndexBacklog);
    if (!advance) return advance.failure();
    if (Status moved = Runner(**advance).integer(next).run(); !moved) return moved.failure();
    if (Status committed = transaction->commit(); !committed) return committed.failure();
    return std::optional<std::int64_t>{};
  }
  auto rows = sqlite::first_integer(session.db(), kCountRows);
  if (!rows) return rows.failure();
  if (Status ended = run_statement(session, kEndIndexBacklog); !ended) return ended.failure();
  if (Status committed = transaction->commit(); !committed) return committed.failure();
  return std::optional<std::int64_t>{*rows};
}

}  // namespace

namespace {
Status settle_moves(WriterSession& session, const std::vector<PreparedWrite>& prepared,
                    std::vector<std::string>& moved_sources,
                    std::vector<std::pair<std::string, std::string>>& moved_aliases);
}  // namespace

Result<std::int64_t> cache_sessions_blocking(std::vector<CacheWrite> writes, bool index_later) {
  // Cutting and normalising need no lock: concurrent batches do it at once.
  std::vector<PreparedWrite> prepared;
  prepared.reserve(writes.size());
  for (CacheWrite& write : writes) prepared.push_back(prepare_write(std::move(write)));
  writes.clear();

  std::vector<std::string> moved_sources;
  std::vector<std::pair<std::string, std::string>> moved_aliases;
  auto stored = with_cache_writer([&](WriterSession& session) -> Result<std::int64_t> {
    auto transaction = Transaction::begin(session.db());
    if (!transaction) return transaction.failure();
    const std::string write_time = write_time_text();
    auto statements = WriteStatements::prepare(session);
    if (!statements) return statements.failure();
    // Into an empty cache the rows may go in without the index, which is
    // then built once (build_search_index); the first statement writes, so
    // the transaction takes the write lock before it reads anything.
    if (index_later) {
      if (Status started = run_statement(session, kStartIndexBacklog); !started) return started.failure();
    }

    std::int64_t inserted = 0;
    for (const PreparedWrite& write : prepared) {
      auto stored = store_write(*statements, write, write_time);
      if (!stored) return stored.failure();
      inserted += *stored;
    }
    if (Status settled = settle_moves(session, prepared, moved_sources, moved_aliases); !settled) {
      return settled.failure();
    }
    if (Status committed = transaction->commit(); !committed) return committed.failure();
    return inserted;
  });
  if (stored && !moved_sources.empty()) {
    (void)archive::remember_aliases(moved_aliases);
    (void)archive::forget(moved_sources);
  }
  return stored;
}

namespace {
std::atomic<IndexBuildHook> index_build_hook{nullptr};
}  // namespace

void set_index_build_hook(IndexBuildHook hook) { index_build_hook = hook; }

Result<std::int64_t> build_search_index_blocking() {
  if (IndexBuildHook hook = index_build_hook.load()) hook();
  // Each step takes the writer on its own, so the scan's other writes and
  // a prune wait for one step, not for the whole build.
  for (;;) {
    std::optional<std::int64_t> built;
    auto step = with_cache_writer([&](WriterSession& session) -> Result<std::int64_t> {
      auto done = build_backlog_step(session);
      if (!done) return done.failure();
      built = *done;
      // A passive checkpoint waits for no reader; once the log is copied
      // whole, the next step writes it from its start again, so the log
      // stays about one step's size. At the end it is emptied.
      (void)session.db().exec(built ? "PRAGMA wal_checkpoint(TRUNCATE)" : "PRAGMA wal_checkpoint(PASSIVE)");
      return 0;
    });
    if (!step) return step.failure();
    if (built) return *built;
  }
}

void set_index_build_step_rows(std::int64_t rows) { index_step_rows = rows > 0 ? rows : kIndexBuildStepRows; }

namespace {

Result<std::vector<PruneRow>> read_prune_rows(WriterSession& session, std::string_view sql = kSelectPruneRows) {
  auto statement = session.statement(sql);
  if (!statement) return statement.failure();
  const sqlite::Statement& s = **statement;
  std::vector<PruneRow> rows;
  for (;;) {
    switch (s.step()) {
      case sqlite::Step::row: {
        PruneRow row;
        row.source_key = std::string(s.text_if(0).value_or(""));
        row.session_id = std::string(s.text_if(1).value_or(""));
        row.agent = std::string(s.text_if(2).value_or(""));
        row.agent_session_id = std::string(s.text_if(3).value_or(""));
        row.removed_at_ms = s.int64_if(4);
        rows.push_back(std::move(row));
        continue;
      }
      case sqlite::Step::done:
        (void)s.reset();
        return rows;
      case sqlite::Step::error:
        return fail(s.error_text());
    }
  }
}

// Old ids with the ids they go by now; ids that named the old one follow.
Status record_aliases(WriterSession& session, const std::vector<std::pair<std::string, std::string>>& aliases) {
  if (aliases.empty()) return ok_status();
  auto retarget = session.statement(kRetargetAliases);
  if (!retarget) return retarget.failure();
  auto insert_alias = session.statement(kInsertAlias);
  if (!insert_alias) return insert_alias.failure();
  for (const auto& [old_id, new_id] : aliases) {
    if (Status done = Runner(**retarget).text(old_id).text(new_id).run(); !done) return done;
    if (Status done = Runner(**insert_alias).text(old_id).text(new_id).run(); !done) return done;
  }
  return run_statement(session, kDropSelfAliases);
}

// Marks the removed sessions and records the moves of the plan.
Status apply_plan(WriterSession& session, const PrunePlan& plan, const sqlite::Statement& insert_keep) {
  for (const std::string& key : plan.kept_sources) {
    if (Status kept = Runner(insert_keep).text(key).run(); !kept) return kept;
  }
  auto unkeep = session.statement(kUnkeep);
  if (!unkeep) return unkeep.failure();
  for (const std::string& key : plan.moved_sources) {
    if (Status done = Runner(**unkeep).text(key).run(); !done) return done;
  }
  auto set_removed = session.statement(kSetRemovedAt);
  if (!set_removed) return set_removed.failure();
  for (const auto& [key, at] : plan.removed_at) {
    if (Status done = Runner(**set_removed).text(key).maybe_integer(at).run(); !done) return done;
  }
  return record_aliases(session, plan.aliases);
}

constexpr std::string_view kSelectRemovedRows =
    "SELECT source_key, session_id, agent, agent_session_id, removed_at FROM session_cache "
    "WHERE removed_at IS NOT NULL";
constexpr std::string_view kDropSourceStatements[] = {
    "DELETE FROM messages WHERE source_key = ?1",     "DELETE FROM usage WHERE source_key = ?1",
    "DELETE FROM activity WHERE source_key = ?1",     "DELETE FROM source_state WHERE source_key = ?1",
    "DELETE FROM session_cache WHERE source_key = ?1",
};

// A batch that wrote a new source of a removed session's text (or agent
// session id) joins the two: the removed one's rows go and its id becomes an
// alias of the new one.
Status settle_moves(WriterSession& session, const std::vector<PreparedWrite>& prepared,
                    std::vector<std::string>& moved_sources,
                    std::vector<std::pair<std::string, std::string>>& moved_aliases) {
  std::vector<PruneRow> written;
  for (const PreparedWrite& p : prepared) {
    if (!p.write.session || p.removed_at_ms) continue;
    written.push_back({p.write.source_key, p.write.session->session_id, p.write.session->agent,
                       p.write.session->agent_session_id, std::nullopt});
  }
  if (written.empty()) return ok_status();
  auto removed = read_prune_rows(session, kSelectRemovedRows);
  if (!removed) return removed.failure();
  if (removed->empty()) return ok_status();
  PrunePlan plan;
  for (Move& move : moves_to_written(*removed, written)) {
    for (std::string_view sql : kDropSourceStatements) {
      auto statement = session.statement(sql);
      if (!statement) return statement.failure();
      if (Status done = Runner(**statement).text(move.old_source).run(); !done) return done;
    }
    plan.aliases.emplace_back(std::move(move.old_id), std::move(move.new_id));
    moved_sources.push_back(std::move(move.old_source));
  }
  moved_aliases = plan.aliases;
  return record_aliases(session, plan.aliases);
}

}  // namespace

Result<std::int64_t> prune_cache_blocking(const std::vector<std::string>& keep_source_keys) {
  std::vector<std::string> moved_sources;
  std::vector<std::pair<std::string, std::string>> moved_aliases;
  auto pruned = with_cache_writer([&](WriterSession& session) -> Result<std::int64_t> {
    auto transaction = Transaction::begin(session.db());
    if (!transaction) return transaction.failure();

    if (Status ready = session.db().exec(std::string(kPrepareKeepTable)); !ready) return ready.failure();
    auto insert_keep = session.statement(kInsertKeep);
    if (!insert_keep) return insert_keep.failure();
    for (const std::string& key : keep_source_keys) {
      if (Status kept = Runner(**insert_keep).text(key).run(); !kept) return kept.failure();
    }
    auto rows = read_prune_rows(session);
    if (!rows) return rows.failure();
    const PrunePlan plan =
        plan_prune(*rows, std::unordered_set<std::string>(keep_source_keys.begin(), keep_source_keys.end()));
    if (Status applied = apply_plan(session, plan, **insert_keep); !applied) return applied.failure();
    moved_sources = plan.moved_sources;
    moved_aliases = plan.aliases;

    auto activity = ActivityWriter::prepare(session.db());
    if (!activity) return activity.failure();
    if (Status pruned = activity->prune(); !pruned) return pruned.failure();
    std::int64_t removed_sessions = 0;
    for (std::string_view sql : {kPruneMessages, kPruneSessions, kPruneSources}) {
      if (Status ran = run_statement(session, sql); !ran) return ran.failure();
      if (sql == kPruneSessions) removed_sessions = session.db().changes();
    }
    if (Status committed = transaction->commit(); !committed) return committed.failure();
    return removed_sessions;
  });
  // A moved source's copy went with it: the new source has its own.
  if (pruned && !moved_sources.empty()) {
    (void)archive::remember_aliases(moved_aliases);
    (void)archive::forget(moved_sources);
  }
  return pruned;
}

}  // namespace tk
