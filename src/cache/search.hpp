#pragma once
// Message search: the query language, the ranking and its plain statement.
#include "cache/search/query.hpp"
#include "cache/search/ranking.hpp"
#include "cache/search/activity.hpp"
#include "util/result.hpp"

namespace tk {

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
