#pragma once
// The blocking operations behind the seven worker commands. Each runs on a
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

Result<CacheSnapshot> load_cache_snapshot_blocking();
Result<std::int64_t> cache_sessions_blocking(const std::vector<CacheWrite>& writes);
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
