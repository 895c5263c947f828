#pragma once
// Message search: the query language, the ranking and its plain statement,
// the searches in flight, and the blocking operations behind search_messages
// and cancel_search.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cache/search/query.hpp"
#include "cache/search/ranking.hpp"
#include "cache/search/tickets.hpp"
#include "records.hpp"
#include "util/result.hpp"

namespace tk {

Result<std::vector<MessageHit>> search_messages_blocking(const std::string& query, std::optional<std::int64_t> limit,
                                                         const SearchOptions& options = {});
// The number of hits the search has without a limit, counted up to
// kSearchCountBound + 1 (more than the bound says "more than the bound").
inline constexpr std::int64_t kSearchCountBound = 10000;
Result<std::int64_t> count_search_matches_blocking(const std::string& query, const SearchOptions& options = {});
// Stops the running searches with this query id or a lower one.
void cancel_search_blocking(std::int64_t query_id);

// Turns SQLite's memory statistics off, which Debian's build keeps on: they
// take one process-wide lock on every allocation, and the search's threads
// then wait on each other. Only works before SQLite's first use, so main()
// calls it first of all.
void prepare_sqlite();

// Reads what the ranking keeps of every row not read yet, so that the first
// search after start, or after a write, does not pay for it. Run on a worker
// at start and after each write to the cache.
Status warm_search_blocking();

}  // namespace tk
