#pragma once
// The usage and activity rows of a cached session. They are written and
// removed inside the same transaction as the session's messages, so the
// figures never disagree with the sessions the cache holds.
//
// A response logged in several sessions (a resumed or forked session repeats
// earlier records) counts once in the whole cache, in the session, day and
// project of its earliest record. Every change of the usage rows keeps that
// true: a new earliest record takes the count from the one before, and when
// the counted record goes, the next earliest takes it. Activity tokens are
// sums of counted rows only, recomputed for each session a change touched.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "records.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace tk {

// One local day's message counts of a session for one model and prompt
// class (see pricing::prompt_class; -1 for messages whose cost the log
// states).
struct DaySums {
  std::int64_t messages = 0;
  std::int64_t user_messages = 0;
};

using ActivityKey = std::tuple<std::string, std::string, int>;  // (day, model, prompt class)

// Where a message's usage counts: made from the write alone, so before the
// write lock is taken. No day: the message has no time and nor has its
// session.
struct UsagePlace {
  std::string day;
  std::int64_t at_ms = 0;
  int prompt_class = 0;
};

struct ActivitySums {
  std::map<ActivityKey, DaySums> days;
  std::vector<std::optional<UsagePlace>> usage_places;  // one per message of the write
  std::int64_t session_end_ms = 0;
};
ActivitySums activity_sums(const CacheWrite& write, const CacheSession& session);

class ActivityWriter {
 public:
  static Result<ActivityWriter> prepare(const sqlite::Database& db);

  // Removes what a source had; called before a source is written again.
  Status erase_source(std::string_view source_key) const;
  // Removes a session id's rows from every other source (the newest write of
  // a session id wins).
  Status erase_moved_session(std::string_view session_id, std::string_view source_key) const;
  // Writes the usage of each message and the session's per-day sums.
  Status store(const CacheWrite& write, const CacheSession& session, const ActivitySums& sums) const;

  // For prune_cache, against its keep_sources table: removes the rows of
  // every other source and hands their counts on.
  Status prune() const;

 private:
  // Runs `collect` (fills orphan_keys with keys whose counted row is going)
  // and `erase` (bound to the same values), then hands each orphaned key's
  // count to its earliest remaining row.
  Status erase_counting(const sqlite::Statement& collect, const sqlite::Statement& erase_usage,
                        const sqlite::Statement& erase_activity, std::string_view first,
                        std::optional<std::string_view> second) const;
  Status recount_orphans() const;
  Status refresh_touched() const;
  static Status run_all(std::initializer_list<const sqlite::Statement*> statements);

  const sqlite::Database* db_ = nullptr;
  sqlite::Statement collect_of_source_, collect_of_moved_, collect_of_pruned_;
  sqlite::Statement delete_usage_of_source_, delete_activity_of_source_;
  sqlite::Statement delete_usage_of_moved_, delete_activity_of_moved_;
  sqlite::Statement delete_usage_of_pruned_, delete_activity_of_pruned_;
  sqlite::Statement counted_of_key_, uncount_, touch_session_;
  sqlite::Statement insert_usage_, insert_activity_;
  sqlite::Statement pick_earliest_, count_picked_, touch_picked_, clear_picked_, clear_orphans_;
  sqlite::Statement clear_touched_sums_, sum_touched_, clear_touched_;
};

}  // namespace tk
