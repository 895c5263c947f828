#pragma once
// The usage and activity rows of a cached session. They are written and
// removed inside the same transaction as the session's messages, so the
// figures never disagree with the sessions the cache holds.

#include <string>
#include <string_view>
#include <vector>

#include "records.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace tk {

class ActivityWriter {
 public:
  static Result<ActivityWriter> prepare(const sqlite::Database& db);

  // Removes what a source had; called before a source is written again.
  Status erase_source(std::string_view source_key) const;
  // Removes a session id's rows from every other source (the newest write of
  // a session id wins).
  Status erase_moved_session(std::string_view session_id, std::string_view source_key) const;
  // Writes the usage of each message and the per-day sums of the session.
  Status store(const CacheWrite& write, const CacheSession& session) const;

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
