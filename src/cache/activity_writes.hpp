#pragma once
// The usage and activity rows of a cached session. They are written and
// removed inside the same transaction as the session's messages, so the
// figures never disagree with the sessions the cache holds.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace tk {

// One local day's sums of a session's messages for one model.
struct DaySums {
  std::int64_t messages = 0;
  std::int64_t user_messages = 0;
  std::optional<std::int64_t> input_tokens, output_tokens, cache_read_tokens, cache_write_tokens, reasoning_tokens;
  std::optional<double> cost_usd;

  void add_usage(const MessageUsage& u);
};

// A session's activity rows, keyed by (day, model): made from the write
// alone, so before the write lock is taken.
using ActivitySums = std::map<std::pair<std::string, std::string>, DaySums>;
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

  // The statements for prune_cache, run against its keep_sources table.
  static const std::vector<std::string_view>& prune_statements();

 private:
  sqlite::Statement delete_usage_of_source_;
  sqlite::Statement delete_activity_of_source_;
  sqlite::Statement delete_usage_of_moved_;
  sqlite::Statement delete_activity_of_moved_;
  sqlite::Statement insert_usage_;
  sqlite::Statement insert_activity_;
};

}  // namespace tk
