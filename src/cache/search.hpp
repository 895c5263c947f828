#pragma once
// Message search: the query language, the ranking and its plain statement.
#include "cache/search/query.hpp"
#include "cache/search/ranking.hpp"
#include "cache/search/activity.hpp"

namespace tk {

// Turns SQLite's memory statistics off, which Debian's build keeps on: they
// take one process-wide lock on every allocation, and the search's threads
// then wait on each other. Only works before SQLite's first use, so main()
// calls it first of all.
void prepare_sqlite();

}  // namespace tk
