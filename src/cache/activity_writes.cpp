/*
 * Maintains two tables: usage, with a row per message that states token usage, and activity, with
 * message counts and token sums per session, day, model and prompt class. Copies of one response
 * found in several sources share a dedupe key, and the earliest of them is the one marked counted.
 * Storing a source may take that mark from a later copy; erasing one hands it to the earliest copy
 * left. Both note the affected sessions in a temporary table, from which the token sums are then
 * rebuilt. activity_sums runs before store, which needs its days and places.
 */
#include "cache/activity_writes.hpp"

#include <limits>

#include "cache/statement_runner.hpp"
#include "pricing/prices.hpp"
#include "util/iso_time.hpp"

namespace tk {

namespace {

// orphan_keys: keys whose counted row is being removed; touched_sessions:
// sessions whose counted rows changed. keep_sources is prune_cache's table.
constexpr const char* kWorkTables =
    "CREATE TEMP TABLE IF NOT EXISTS orphan_keys (key TEXT PRIMARY KEY);"
    "CREATE TEMP TABLE IF NOT EXISTS touched_sessions (session_id TEXT PRIMARY KEY);"
    "CREATE TEMP TABLE IF NOT EXISTS recounted (row INTEGER PRIMARY KEY);"
    "CREATE TEMP TABLE IF NOT EXISTS keep_sources (source_key TEXT PRIMARY KEY);";

// Has to run before the matching delete, since it reads the rows about to go. Rows without a key
// have no copies that could take over, so they are left out.
constexpr std::string_view kCollectOfSource =
    "INSERT OR IGNORE INTO orphan_keys SELECT dedupe_key FROM usage "
    "WHERE source_key = ?1 AND counted = 1 AND dedupe_key IS NOT NULL";
constexpr std::string_view kCollectOfMoved =
    "INSERT OR IGNORE INTO orphan_keys SELECT dedupe_key FROM usage "
    "WHERE session_id = ?1 AND source_key <> ?2 AND counted = 1 AND dedupe_key IS NOT NULL";
// With keep_sources empty, NOT IN holds for every row and pruning would remove everything, so the
// table has to be filled first.
constexpr std::string_view kCollectOfPruned =
    "INSERT OR IGNORE INTO orphan_keys SELECT dedupe_key FROM usage "
    "WHERE source_key NOT IN (SELECT source_key FROM keep_sources) AND counted = 1 AND dedupe_key IS NOT NULL";
constexpr std::string_view kDeleteUsageOfSource = "DELETE FROM usage WHERE source_key = ?1";
constexpr std::string_view kDeleteActivityOfSource = "DELETE FROM activity WHERE source_key = ?1";
constexpr std::string_view kDeleteUsageOfMoved = "DELETE FROM usage WHERE session_id = ?1 AND source_key <> ?2";
constexpr std::string_view kDeleteActivityOfMoved = "DELETE FROM activity WHERE session_id = ?1 AND source_key <> ?2";
constexpr std::string_view kDeleteUsageOfPruned =
    "DELETE FROM usage WHERE source_key NOT IN (SELECT source_key FROM keep_sources)";
constexpr std::string_view kDeleteActivityOfPruned =
    "DELETE FROM activity WHERE source_key NOT IN (SELECT source_key FROM keep_sources)";

// The record that counts for a key comes first in this order.
#define TK_EARLIEST_ORDER "ORDER BY x.at_ms, x.session_end_ms, x.source_key, x.message_index LIMIT 1"
// store reads these columns by position; the last four are the ordering fields, in the order of
// its comparison.
constexpr std::string_view kCountedOfKey =
    "SELECT rowid, session_id, at_ms, session_end_ms, source_key, message_index FROM usage "
    "WHERE dedupe_key = ?1 AND counted = 1 LIMIT 1";
constexpr std::string_view kUncount = "UPDATE usage SET counted = 0 WHERE rowid = ?1";
constexpr std::string_view kTouchSession = "INSERT OR IGNORE INTO touched_sessions (session_id) VALUES (?1)";
// Finds for each orphaned key the earliest row left. A key with no rows left gives NULL, which has
// to be filtered out: inserted into an INTEGER PRIMARY KEY, NULL would become a made-up row id,
// and an unrelated usage row might be marked counted.
constexpr std::string_view kPickEarliest =
    "INSERT OR IGNORE INTO recounted SELECT (SELECT x.rowid FROM usage x WHERE x.dedupe_key = o.key " TK_EARLIEST_ORDER
    ") AS row FROM orphan_keys o WHERE row IS NOT NULL";
#undef TK_EARLIEST_ORDER
constexpr std::string_view kCountPicked = "UPDATE usage SET counted = 1 WHERE rowid IN (SELECT row FROM recounted)";
// The session that gains the counted row has to be summed again, though its own source was not
// being erased.
constexpr std::string_view kTouchPicked =
    "INSERT OR IGNORE INTO touched_sessions SELECT session_id FROM usage WHERE rowid IN (SELECT row FROM recounted)";
constexpr std::string_view kClearPicked = "DELETE FROM recounted";
constexpr std::string_view kClearOrphans = "DELETE FROM orphan_keys";
// Token sums of the touched sessions' activity rows from their counted
// usage rows.
constexpr std::string_view kClearTouchedSums =
    "UPDATE activity SET usage_messages = 0, input_tokens = NULL, output_tokens = NULL, cache_read_tokens = NULL, "
    "cache_write_tokens = NULL, cache_write_1h_tokens = NULL, reasoning_tokens = NULL, stated_cost_micros = NULL "
    "WHERE session_id IN (SELECT session_id FROM touched_sessions)";
// Usage rows may hold a NULL model where activity rows hold an empty string, hence the coalesce on
// both the selection and the grouping. SQLite's sum over nothing but NULLs is NULL, so a figure no
// message stated stays unknown instead of becoming 0.
constexpr std::string_view kSumTouched =
    "UPDATE activity SET usage_messages = s.n, input_tokens = s.i, output_tokens = s.o, cache_read_tokens = s.cr, "
    "cache_write_tokens = s.cw, cache_write_1h_tokens = s.cw1h, reasoning_tokens = s.r, stated_cost_micros = s.c "
    "FROM (SELECT session_id, day, coalesce(model, '') AS model, prompt_class, count(*) AS n, sum(input_tokens) AS i, "
    "sum(output_tokens) AS o, sum(cache_read_tokens) AS cr, sum(cache_write_tokens) AS cw, "
    "sum(cache_write_1h_tokens) AS cw1h, sum(reasoning_tokens) AS r, sum(stated_cost_micros) AS c FROM usage "
    "WHERE counted = 1 AND session_id IN (SELECT session_id FROM touched_sessions) "
    "GROUP BY session_id, day, coalesce(model, ''), prompt_class) AS s "
    "WHERE activity.session_id = s.session_id AND activity.day = s.day AND activity.model = s.model "
    "AND activity.prompt_class = s.prompt_class";
constexpr std::string_view kClearTouched = "DELETE FROM touched_sessions";

constexpr std::string_view kInsertUsage =
    "INSERT INTO usage (source_key, session_id, message_index, model, response_id, request_id, dedupe_key, at_ms, "
    "session_end_ms, day, prompt_class, counted, input_tokens, output_tokens, cache_read_tokens, cache_write_tokens, "
    "cache_write_1h_tokens, reasoning_tokens, stated_cost_micros) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)";
// The token columns are left out here; kSumTouched fills them from the counted usage rows.
constexpr std::string_view kInsertActivity =
    "INSERT INTO activity (source_key, session_id, agent, project, day, model, prompt_class, messages, user_messages) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";

// The response and request ids, joined by a character neither holds.
std::optional<std::string> dedupe_key(const MessageUsage& u) {
  // Without a response id a copy cannot be recognized, so the message gets no key and always
  // counts.
  if (!u.response_id || u.response_id->empty()) return std::nullopt;
  // Response "r1" with request "q1" gives r1, the separator, q1; without a request id the key ends
  // at the separator, so the two are different keys.
  return *u.response_id + '\x1f' + u.request_id.value_or("");
}

// A message that states its own cost gets -1. Otherwise the class follows from the whole prompt,
// cached or not, with unknown parts taken as 0: 1,000 input and 50,000 cache read tokens are
// classed as 51,000.
int prompt_class_of(const MessageUsage& u) {
  if (u.cost_usd) return -1;
  return pricing::prompt_class(u.input_tokens.value_or(0) + u.cache_read_tokens.value_or(0) +
                               u.cache_write_tokens.value_or(0));
}

std::optional<std::int64_t> stated_micros(const MessageUsage& u) {
  if (!u.cost_usd) return std::nullopt;
  return pricing::dollars_to_micros(*u.cost_usd);
}

}  // namespace

// Works on the parsed session alone, without the database. The result holds message counts grouped
// by day, model and prompt class, and for each message with usage the day, time and class that
// store writes to its row.
ActivitySums activity_sums(const CacheWrite& write, const CacheSession& session) {
  // A message without a time of its own counts on the session's first day
  // (or its last, when even the start is unknown); with neither it has no day.
  std::optional<std::int64_t> fallback = parse_iso8601_ms(session.started_at);
  const std::optional<std::int64_t> end = parse_iso8601_ms(session.updated_at);
  if (!fallback) fallback = end;

  ActivitySums sums;
  // An unknown end becomes the largest value, so at equal message times a copy whose session end
  // is known wins.
  sums.session_end_ms = end.value_or(std::numeric_limits<std::int64_t>::max());
  // Kept parallel to write.messages: a message without usage or without a time leaves its place
  // empty, and store skips it.
  sums.usage_places.resize(write.messages.size());
  std::optional<std::int64_t> last_at;
  std::string last_day;
  for (std::size_t i = 0; i < write.messages.size(); ++i) {
    const CachedMessage& message = write.messages[i];
    const std::optional<std::int64_t> at = message.at_ms ? message.at_ms : fallback;
    // Such a message is missing from the message counts as well, since they are kept per day.
    if (!at) continue;
    // Messages of one session mostly share a day: convert only on change.
    if (at != last_at) {
      last_day = local_day(*at);
      last_at = at;
    }
    // The empty string stands for no model, matching what kSumTouched makes of a NULL one;
    // otherwise the sums would not find their activity row.
    const std::string model = message.usage && message.usage->model ? *message.usage->model : std::string();
    const int prompt_class = message.usage ? prompt_class_of(*message.usage) : 0;
    // A user message without usage and two replies by one model on the same day and in the same
    // class give two groups: one with an empty model, class 0 and one message, and one with two
    // messages.
    DaySums& day = sums.days[{last_day, model, prompt_class}];
    ++day.messages;
    if (message.role == "user") ++day.user_messages;
    if (message.usage) sums.usage_places[i] = UsagePlace{last_day, *at, prompt_class};
  }
  return sums;
}

Result<ActivityWriter> ActivityWriter::prepare(const sqlite::Database& db) {
  // The tables have to exist before the statements below are prepared, as SQLite resolves table
  // names at that point. They are temporary, so they belong to this connection.
  if (Status made = db.exec(kWorkTables); !made) return made.failure();
  ActivityWriter w;
  // Only a pointer is kept: the database has to outlive the writer.
  w.db_ = &db;
  const std::pair<sqlite::Statement*, std::string_view> all[] = {
      {&w.collect_of_source_, kCollectOfSource},
      {&w.collect_of_moved_, kCollectOfMoved},
      {&w.collect_of_pruned_, kCollectOfPruned},
      {&w.delete_usage_of_source_, kDeleteUsageOfSource},
      {&w.delete_activity_of_source_, kDeleteActivityOfSource},
      {&w.delete_usage_of_moved_, kDeleteUsageOfMoved},
      {&w.delete_activity_of_moved_, kDeleteActivityOfMoved},
      {&w.delete_usage_of_pruned_, kDeleteUsageOfPruned},
      {&w.delete_activity_of_pruned_, kDeleteActivityOfPruned},
      {&w.counted_of_key_, kCountedOfKey},
      {&w.uncount_, kUncount},
      {&w.touch_session_, kTouchSession},
      {&w.insert_usage_, kInsertUsage},
      {&w.insert_activity_, kInsertActivity},
      {&w.pick_earliest_, kPickEarliest},
      {&w.count_picked_, kCountPicked},
      {&w.touch_picked_, kTouchPicked},
      {&w.clear_picked_, kClearPicked},
      {&w.clear_orphans_, kClearOrphans},
      {&w.clear_touched_sums_, kClearTouchedSums},
      {&w.sum_touched_, kSumTouched},
      {&w.clear_touched_, kClearTouched},
  };
  for (const auto& [slot, sql] : all) {
    auto prepared = db.prepare(sql);
    if (!prepared) return prepared.failure();
    *slot = std::move(prepared).value();
  }
  return w;
}

// Stops at the first failure. No transaction is opened here, so what earlier statements did stays
// unless the caller rolls it back.
Status ActivityWriter::run_all(std::initializer_list<const sqlite::Statement*> statements) {
  for (const sqlite::Statement* statement : statements) {
    if (Status done = Runner(*statement).run(); !done) return done;
  }
  return ok_status();
}

// Picking comes first, as counting and touching both read the picked rows; the work tables are
// emptied last so that a later call starts clean. If the counted copy of a key is erased and
// copies at times 200 and 300 remain, the one at 200 becomes counted and its session is summed
// again.
Status ActivityWriter::recount_orphans() const {
  if (Status done = run_all({&pick_earliest_, &count_picked_, &touch_picked_, &clear_picked_, &clear_orphans_}); !done) {
    return done;
  }
  return refresh_touched();
}

// The sums are cleared first because the second statement reaches only groups that still have
// counted rows; a group that lost its last one would otherwise keep its old tokens. The touched
// list goes last, as both updates read it.
Status ActivityWriter::refresh_touched() const {
  return run_all({&clear_touched_sums_, &sum_touched_, &clear_touched_});
}

// Shared by the erasures of one source and of a moved session. The three statements take the same
// parameters: `first` as ?1 and, where given, `second` as ?2.
Status ActivityWriter::erase_counting(const sqlite::Statement& collect, const sqlite::Statement& erase_usage,
                                      const sqlite::Statement& erase_activity, std::string_view first,
                                      std::optional<std::string_view> second) const {
  const auto run = [&](const sqlite::Statement& statement) {
    Runner runner(statement);
    runner.text(first);
    if (second) runner.text(*second);
    return runner.run();
  };
  if (Status done = run(collect); !done) return done;
  // Read right after the collecting insert, because the deletes change this count. Zero means no
  // counted row with a key is going, so no other copy needs the mark and the recount can be
  // skipped.
  const bool orphans = db_->changes() > 0;
  for (const sqlite::Statement* statement : {&erase_usage, &erase_activity}) {
    if (Status done = run(*statement); !done) return done;
  }
  return orphans ? recount_orphans() : ok_status();
}

Status ActivityWriter::erase_source(std::string_view source_key) const {
  return erase_counting(collect_of_source_, delete_usage_of_source_, delete_activity_of_source_, source_key,
                        std::nullopt);
}

// Keeps the session's rows under source_key and removes those it has under any other source.
Status ActivityWriter::erase_moved_session(std::string_view session_id, std::string_view source_key) const {
  return erase_counting(collect_of_moved_, delete_usage_of_moved_, delete_activity_of_moved_, session_id, source_key);
}

// Recounts without checking for orphans first; with empty work tables the recount changes nothing.
// keep_sources is read but not cleared here.
Status ActivityWriter::prune() const {
  if (Status done = run_all({&collect_of_pruned_, &delete_usage_of_pruned_, &delete_activity_of_pruned_}); !done) {
    return done;
  }
  return recount_orphans();
}

// Only inserts, so rows stored earlier for the same source are not replaced. `sums` has to come
// from activity_sums for the same write and session, since places are matched to messages by
// index.
Status ActivityWriter::store(const CacheWrite& write, const CacheSession& session, const ActivitySums& sums) const {
  for (std::size_t i = 0; i < write.messages.size(); ++i) {
    const CachedMessage& message = write.messages[i];
    const std::optional<UsagePlace>& place = i < sums.usage_places.size() ? sums.usage_places[i] : std::nullopt;
    if (!message.usage || !place) continue;
    const MessageUsage& u = *message.usage;
    const std::optional<std::string> key = dedupe_key(u);
    bool counted = true;
    if (key) {
      // The key's counted record so far, if any: the earlier of the two counts.
      if (Status bound = counted_of_key_.bind_text(1, *key); !bound) return bound;
      const sqlite::Step step = counted_of_key_.step();
      if (step == sqlite::Step::error) {
        Status failed = fail(counted_of_key_.error_text());
        (void)counted_of_key_.reset();
        return failed;
      }
      if (step == sqlite::Step::row) {
        const std::int64_t their_row = counted_of_key_.column_int64(0);
        // The texts are copied out before the reset below, after which SQLite's column pointers
        // are no longer valid.
        const std::string their_session(counted_of_key_.column_text(1));
        const auto theirs = std::make_tuple(counted_of_key_.column_int64(2), counted_of_key_.column_int64(3),
                                            std::string(counted_of_key_.column_text(4)),
                                            counted_of_key_.column_int64(5));
        // The same fields in the same order as TK_EARLIEST_ORDER. The two have to agree, or a
        // recount after an erasure would choose a different copy than storing does.
        const auto mine = std::make_tuple(place->at_ms, sums.session_end_ms, write.source_key, message.message_index);
        (void)counted_of_key_.reset();
        // With mine at time 100 and theirs at 200, theirs loses its mark and its session is summed
        // again; the other way round, mine is stored uncounted. On a full tie the row already
        // there keeps the mark.
        if (mine < theirs) {
          if (Status done = Runner(uncount_).integer(their_row).run(); !done) return done;
          if (Status done = Runner(touch_session_).text(their_session).run(); !done) return done;
        } else {
          counted = false;
        }
      } else {
        (void)counted_of_key_.reset();
      }
    }
    // Uncounted copies are stored too, so that a later recount can promote them. The row is in
    // place before the next message is looked up, so two messages of this write with the same key
    // are compared with each other as well.
    Status stored = Runner(insert_usage_)
                        .text(write.source_key)
                        .text(session.session_id)
                        .integer(message.message_index)
                        .maybe_text(u.model)
                        .maybe_text(u.response_id)
                        .maybe_text(u.request_id)
                        .maybe_text(key)
                        .integer(place->at_ms)
                        .integer(sums.session_end_ms)
                        .text(place->day)
                        .integer(place->prompt_class)
                        .integer(counted ? 1 : 0)
                        .maybe_integer(u.input_tokens)
                        .maybe_integer(u.output_tokens)
                        .maybe_integer(u.cache_read_tokens)
                        .maybe_integer(u.cache_write_tokens)
                        .maybe_integer(u.cache_write_1h_tokens)
                        .maybe_integer(u.reasoning_tokens)
                        .maybe_integer(stated_micros(u))
                        .run();
    if (!stored) return stored;
  }

  // These counts include messages whose usage was not counted: duplicates are left out of the
  // token sums, not of the message numbers.
  for (const auto& [key, day] : sums.days) {
    Status stored = Runner(insert_activity_)
                        .text(write.source_key)
                        .text(session.session_id)
                        .text(session.agent)
                        .text(session.project)
                        .text(std::get<0>(key))
                        .text(std::get<1>(key))
                        .integer(std::get<2>(key))
                        .integer(day.messages)
                        .integer(day.user_messages)
                        .run();
    if (!stored) return stored;
  }
  // This session is touched even when no mark moved, because its new activity rows have no sums
  // yet. It has to come after the inserts, since the refresh only updates rows that exist;
  // sessions that lost a mark above are refreshed in the same pass.
  if (Status done = Runner(touch_session_).text(session.session_id).run(); !done) return done;
  return refresh_touched();
}

}  // namespace tk
