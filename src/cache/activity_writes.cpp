/*
 * Turns one source's messages into a usage row per message that reports usage, and an activity row
 * per day and model. activity_sums does the grouping without touching the database; ActivityWriter
 * holds the prepared statements and writes its result. store just inserts, so rows left from an
 * earlier write of the source have to be erased first. The writing methods stop at the first
 * failure and open no transaction, so undoing a half-done write is up to the caller.
 */
#include "cache/activity_writes.hpp"

#include <map>
#include <optional>
#include <tuple>

#include "cache/statement_runner.hpp"
#include "util/iso_time.hpp"

namespace tk {

namespace {

constexpr std::string_view kDeleteUsageOfSource = "DELETE FROM usage WHERE source_key = ?1";
constexpr std::string_view kDeleteActivityOfSource = "DELETE FROM activity WHERE source_key = ?1";
// For a session now found under another source: removes its rows under other keys and leaves those
// of the key given as ?2.
constexpr std::string_view kDeleteUsageOfMoved = "DELETE FROM usage WHERE session_id = ?1 AND source_key <> ?2";
constexpr std::string_view kDeleteActivityOfMoved = "DELETE FROM activity WHERE session_id = ?1 AND source_key <> ?2";
// The numbered parameters are bound by position in store, so a column added here needs its bind
// call at the same place there. The same holds for the activity insert.
constexpr std::string_view kInsertUsage =
    "INSERT INTO usage (source_key, session_id, message_index, model, input_tokens, output_tokens, "
    "cache_read_tokens, cache_write_tokens, reasoning_tokens, cost_usd) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr std::string_view kInsertActivity =
    "INSERT INTO activity (source_key, session_id, agent, project, day, model, messages, user_messages, "
    "input_tokens, output_tokens, cache_read_tokens, cache_write_tokens, reasoning_tokens, cost_usd) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";

// An unknown value stays unknown until some message states it.
template <class T>
void add(std::optional<T>& sum, const std::optional<T>& value) {
  // Unknown plus 5 gives 5, and 5 plus unknown stays 5. A stated 0 turns an unknown sum into a
  // known 0, which is stored as a number and not as NULL.
  if (value) sum = sum.value_or(T{}) + *value;
}



}  // namespace

// Fields are summed independently, so a day can have known input tokens and still an unknown cost.
void DaySums::add_usage(const MessageUsage& u) {
  add(input_tokens, u.input_tokens);
  add(output_tokens, u.output_tokens);
  add(cache_read_tokens, u.cache_read_tokens);
  add(cache_write_tokens, u.cache_write_tokens);
  add(reasoning_tokens, u.reasoning_tokens);
  add(cost_usd, u.cost_usd);
}

// Groups by day and model. One user message without usage and two replies from model m on the same
// day give two entries: an empty model with 1 message, 1 of them from the user, and m with 2
// messages and none.
ActivitySums activity_sums(const CacheWrite& write, const CacheSession& session) {
  // A message without a time of its own counts on the session's first day
  // (or its last, when even the start is unknown); with neither it has no day.
  std::optional<std::int64_t> fallback = parse_iso8601_ms(session.started_at);
  if (!fallback) fallback = parse_iso8601_ms(session.updated_at);

  ActivitySums sums;
  // Starts empty, so the first dated message is sure to be converted. Comparing the exact time
  // helps most when messages share the fallback.
  std::optional<std::int64_t> last_at;
  std::string last_day;
  for (const CachedMessage& message : write.messages) {
    const std::optional<std::int64_t> at = message.at_ms ? message.at_ms : fallback;
    // A message without a day is missing from the sums, but store still writes its usage row, so
    // totals of the two tables can differ.
    if (!at) continue;
    // Messages of one session mostly share a day: convert only on change.
    if (at != last_at) {
      last_day = local_day(*at);
      last_at = at;
    }
    // Messages that name no model share the empty string as key, so a day's full count is the sum
    // over its models, the empty one included.
    const std::string model = message.usage && message.usage->model ? *message.usage->model : std::string();
    // Creates the entry the first time a day and model meet.
    DaySums& day = sums[{last_day, model}];
    ++day.messages;
    if (message.role == "user") ++day.user_messages;
    if (message.usage) day.add_usage(*message.usage);
  }
  return sums;
}

// Prepares the six statements through a table of slot and SQL. On the first one that fails, its
// error is returned and those already prepared are released with w.
Result<ActivityWriter> ActivityWriter::prepare(const sqlite::Database& db) {
  ActivityWriter w;
  const std::pair<sqlite::Statement*, std::string_view> all[] = {
      {&w.delete_usage_of_source_, kDeleteUsageOfSource}, {&w.delete_activity_of_source_, kDeleteActivityOfSource},
      {&w.delete_usage_of_moved_, kDeleteUsageOfMoved},   {&w.delete_activity_of_moved_, kDeleteActivityOfMoved},
      {&w.insert_usage_, kInsertUsage},                   {&w.insert_activity_, kInsertActivity},
  };
  for (const auto& [slot, sql] : all) {
    auto prepared = db.prepare(sql);
    if (!prepared) return prepared.failure();
    *slot = std::move(prepared).value();
  }
  return w;
}

// If the first delete fails, the second is not tried and the activity rows remain.
Status ActivityWriter::erase_source(std::string_view source_key) const {
  if (Status done = Runner(delete_usage_of_source_).text(source_key).run(); !done) return done;
  return Runner(delete_activity_of_source_).text(source_key).run();
}

// Here the session id is bound first and the source key second, matching ?1 and ?2 of the moved
// statements.
Status ActivityWriter::erase_moved_session(std::string_view session_id, std::string_view source_key) const {
  if (Status done = Runner(delete_usage_of_moved_).text(session_id).text(source_key).run(); !done) return done;
  return Runner(delete_activity_of_moved_).text(session_id).text(source_key).run();
}

// The sums are taken as given, not checked against the write; they should come from activity_sums
// for the same write and session.
Status ActivityWriter::store(const CacheWrite& write, const CacheSession& session, const ActivitySums& sums) const {
  for (const CachedMessage& message : write.messages) {
    // Messages without usage get no row here; they show up solely in the activity counts.
    if (!message.usage) continue;
    const MessageUsage& u = *message.usage;
    Status stored = Runner(insert_usage_)
                        .text(write.source_key)
                        .text(session.session_id)
                        .integer(message.message_index)
                        .maybe_text(u.model)
                        .maybe_integer(u.input_tokens)
                        .maybe_integer(u.output_tokens)
                        .maybe_integer(u.cache_read_tokens)
                        .maybe_integer(u.cache_write_tokens)
                        .maybe_integer(u.reasoning_tokens)
                        .maybe_real(u.cost_usd)
                        .run();
    if (!stored) return stored;
  }

  // The key holds the day first and the model second, in the order of ?5 and ?6. Sums still
  // unknown are bound as NULL.
  for (const auto& [key, day] : sums) {
    Status stored = Runner(insert_activity_)
                        .text(write.source_key)
                        .text(session.session_id)
                        .text(session.agent)
                        .text(session.project)
                        .text(key.first)
                        .text(key.second)
                        .integer(day.messages)
                        .integer(day.user_messages)
                        .maybe_integer(day.input_tokens)
                        .maybe_integer(day.output_tokens)
                        .maybe_integer(day.cache_read_tokens)
                        .maybe_integer(day.cache_write_tokens)
                        .maybe_integer(day.reasoning_tokens)
                        .maybe_real(day.cost_usd)
                        .run();
    if (!stored) return stored;
  }
  return ok_status();
}

// These need a keep_sources table filled beforehand. If it is empty, both tables are cleared; if
// it holds a NULL key, NOT IN is true for no row and nothing is deleted.
const std::vector<std::string_view>& ActivityWriter::prune_statements() {
  static const std::vector<std::string_view> statements = {
      "DELETE FROM usage WHERE source_key NOT IN (SELECT source_key FROM keep_sources)",
      "DELETE FROM activity WHERE source_key NOT IN (SELECT source_key FROM keep_sources)",
  };
  return statements;
}

}  // namespace tk
