/*
 * Gathers session ids in a temporary table, deletes the rows tied to them in one write
 * transaction, and after the commit passes the sources' paths to the archive so it can drop their
 * copies. Both ways of forgetting share forget_where and differ only in the step that fills the
 * table. An error up to and including the commit returns before the archive is touched. The status
 * calls combine the archive's own figures with a count read from the cache.
 */
#include "cache/forget.hpp"

#include <string_view>

#include "archive/kept_copies.hpp"
#include "cache/database.hpp"
#include "cache/statement_runner.hpp"
#include "cache/transaction.hpp"
#include "cache/writer.hpp"

namespace tk {

namespace {

// A temporary table lasts as long as its connection, so one left by an earlier call is reused. The
// DELETE empties it, or the earlier ids would be forgotten again.
constexpr std::string_view kPrepareForgetTable =
    "CREATE TEMP TABLE IF NOT EXISTS forget_ids (session_id TEXT PRIMARY KEY); DELETE FROM forget_ids;";
constexpr std::string_view kInsertForget = "INSERT OR IGNORE INTO forget_ids (session_id) VALUES (?1)";
// An old id names the session it moved to.
constexpr std::string_view kAddAliasTargets =
    "INSERT OR IGNORE INTO forget_ids (session_id) "
    "SELECT new_id FROM session_alias WHERE old_id IN (SELECT session_id FROM forget_ids)";
constexpr std::string_view kAddRemoved =
    "INSERT OR IGNORE INTO forget_ids (session_id) SELECT session_id FROM session_cache WHERE removed_at IS NOT NULL";
constexpr std::string_view kSelectSources =
    "SELECT source_key, file_path FROM session_cache WHERE session_id IN (SELECT session_id FROM forget_ids)";
// The messages and source_state deletes find their rows through session_cache, so its own rows
// must still be there. That delete is kept apart in kDeleteSessions and runs last.
constexpr std::string_view kForgetStatements[] = {
    "DELETE FROM messages WHERE source_key IN (SELECT source_key FROM session_cache WHERE session_id IN "
    "(SELECT session_id FROM forget_ids))",
    "DELETE FROM usage WHERE session_id IN (SELECT session_id FROM forget_ids)",
    "DELETE FROM activity WHERE session_id IN (SELECT session_id FROM forget_ids)",
    "DELETE FROM source_state WHERE source_key IN (SELECT source_key FROM session_cache WHERE session_id IN "
    "(SELECT session_id FROM forget_ids))",
    "DELETE FROM session_alias WHERE new_id IN (SELECT session_id FROM forget_ids)",
};
constexpr std::string_view kDeleteSessions =
    "DELETE FROM session_cache WHERE session_id IN (SELECT session_id FROM forget_ids)";
constexpr std::string_view kCountRemoved = "SELECT count(*) FROM session_cache WHERE removed_at IS NOT NULL";

Status run(WriterSession& session, std::string_view sql) {
  auto statement = session.statement(sql);
  if (!statement) return statement.failure();
  return Runner(**statement).run();
}

// `fill` puts the ids to forget into forget_ids.
template <class Fill>
Result<Forgotten> forget_where(Fill fill) {
  // Filled inside the writer's callback but declared out here, because the archive needs the paths
  // after the transaction has ended.
  std::vector<std::string> paths;
  Forgotten out;
  auto done = with_cache_writer([&](WriterSession& session) -> Result<std::int64_t> {
    auto transaction = Transaction::begin(session.db());
    if (!transaction) return transaction.failure();
    if (Status ready = session.db().exec(std::string(kPrepareForgetTable)); !ready) return ready.failure();
    if (Status filled = fill(session); !filled) return filled.failure();
    if (Status added = run(session, kAddAliasTargets); !added) return added.failure();
    // Read before any delete: the paths exist only in the session_cache rows about to go.
    auto sources = session.statement(kSelectSources);
    if (!sources) return sources.failure();
    for (;;) {
      const sqlite::Step step = (*sources)->step();
      if (step == sqlite::Step::error) return fail((*sources)->error_text());
      if (step == sqlite::Step::done) break;
      for (int column : {0, 1}) {
        // Copied into a string because SQLite's column text does not outlive the next step.
        if (auto path = (*sources)->text_if(column)) paths.emplace_back(*path);
      }
    }
    (void)(*sources)->reset();
    for (std::string_view sql : kForgetStatements) {
      if (Status ran = run(session, sql); !ran) return ran.failure();
    }
    if (Status ran = run(session, kDeleteSessions); !ran) return ran.failure();
    // changes() counts the rows of the latest delete only, so this must directly follow
    // kDeleteSessions: two sessions with 500 messages give 2, not 502.
    out.sessions = session.db().changes();
    if (Status committed = transaction->commit(); !committed) return committed.failure();
    return out.sessions;
  });
  if (!done) return done.failure();
  // The rows went first: a kill between the two leaves copies without
  // sessions, which the next forget of removed sessions cannot reach but a
  // rebuilt cache lists again, never a session without its copy.
  auto freed = archive::forget(paths);
  if (!freed) return freed.failure();
  out.freed_bytes = *freed;
  return out;
}

}  // namespace

Result<Forgotten> forget_sessions_blocking(const std::vector<std::string>& ids) {
  return forget_where([&](WriterSession& session) -> Status {
    auto insert = session.statement(kInsertForget);
    if (!insert) return insert.failure();
    // With no ids the table stays empty, the deletes match nothing and the result is 0 sessions.
    for (const std::string& id : ids) {
      if (Status inserted = Runner(**insert).text(id).run(); !inserted) return inserted;
    }
    return ok_status();
  });
}

Result<Forgotten> forget_removed_sessions_blocking() {
  return forget_where([](WriterSession& session) { return run(session, kAddRemoved); });
}

Result<KeptCopiesStatus> kept_copies_status_blocking() {
  auto db = open_db();
  if (!db) return db.failure();
  // Counted in the cache, while the other three figures come from the archive, so the two are not
  // one snapshot.
  auto removed = sqlite::first_integer(*db, kCountRemoved);
  if (!removed) return removed.failure();
  const archive::KeptStatus kept = archive::status();
  return KeptCopiesStatus{kept.enabled, kept.bytes, kept.copies, *removed};
}

Result<KeptCopiesStatus> set_keep_copies_blocking(bool enabled) {
  if (Status set = archive::set_enabled(enabled); !set) return set.failure();
  // Read back after the change, so the caller gets the status as it now stands.
  return kept_copies_status_blocking();
}

}  // namespace tk
