#pragma once
// The blocking operations behind the worker commands. Each runs on a
// worker thread (or in threadkeep-invoke), opens whatever it needs for the one
// call and returns its value or the exact error text for the page.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cache/search/query.hpp"
#include "records.hpp"
#include "util/result.hpp"

namespace tk {

// Discovery never fails: every problem only removes sources.
std::vector<LogFile> list_log_files_blocking();
// The sources inside the given scopes (paths, or "opencode://" / "copilot://").
std::vector<LogFile> list_log_files_within_blocking(const std::vector<std::string>& scopes);
Result<std::string> read_log_file_blocking(const std::string& path);

// A part of the snapshot: the summaries from `offset` on (newest first), at
// most `limit` of them, and the sources only when asked. The default is the
// whole snapshot.
struct SnapshotRequest {
  std::int64_t offset = 0;
  std::optional<std::int64_t> limit;
  bool sources = true;
};
Result<CacheSnapshot> load_cache_snapshot_blocking(const SnapshotRequest& request = {});
// With `index_later` into an empty cache, the rows are written without the
// full-text index until build_search_index_blocking builds it.
Result<std::int64_t> cache_sessions_blocking(std::vector<CacheWrite> writes, bool index_later = false);
// When rows were written without the index, builds it over every row and
// returns how many rows it holds; 0 when no row waited.
Result<std::int64_t> build_search_index_blocking();
Result<std::int64_t> prune_cache_blocking(const std::vector<std::string>& keep_source_keys);
Result<std::vector<MessageHit>> search_messages_blocking(const std::string& query, std::optional<std::int64_t> limit,
                                                         const SearchOptions& options = {});
// Stops the running searches with this query id or a lower one.
void cancel_search_blocking(std::int64_t query_id);
Result<InsightsReport> load_insights_blocking(const InsightsQuery& query);
Result<std::string> write_export_blocking(const std::string& dir, const std::string& filename, const std::string& content);

// The text answered by an operation that this build does not have yet.
inline constexpr const char* kNotAvailable = "not available in this build";

}  // namespace tk
