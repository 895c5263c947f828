#pragma once
// The blocking operations behind cache_sessions, build_search_index and
// prune_cache. Each is one transaction through the process's single cache
// writer (cache/writer.hpp), rolled back on any error.

#include <cstdint>
#include <string>
#include <vector>

#include "records.hpp"
#include "util/result.hpp"

namespace tk {

// With `index_later` into an empty cache, the rows are written without the
// full-text index until build_search_index_blocking builds it.
Result<std::int64_t> cache_sessions_blocking(std::vector<CacheWrite> writes, bool index_later = false);
// When rows were written without the index, builds it over every row (in
// steps of one transaction each, see below) and returns how many rows it
// holds; 0 when no row waited.
Result<std::int64_t> build_search_index_blocking();
// Rows the build indexes per step (one transaction, then a checkpoint); a
// step's share of the index is what the write-ahead log holds at a time.
inline constexpr std::int64_t kIndexBuildStepRows = 250000;
// Sets the rows per step (tests); 0 or less restores kIndexBuildStepRows.
void set_index_build_step_rows(std::int64_t rows);
// The test build's hook, run before every index build (it holds a build back
// so a test can stop the program while the page shows it); null otherwise.
using IndexBuildHook = void (*)();
void set_index_build_hook(IndexBuildHook hook);
// Removes every source not in `keep_source_keys` with its session, messages
// and activity rows; returns how many sessions went.
Result<std::int64_t> prune_cache_blocking(const std::vector<std::string>& keep_source_keys);

}  // namespace tk
