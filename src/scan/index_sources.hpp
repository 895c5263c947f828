#pragma once
// Indexing sources in the core: each listed source is read by the readers'
// own rules, parsed by the page's parsers in this thread's script context,
// and its cache write stored through the cache writer; the page gets each
// source's outcome only ({ok, summary, skippedLines, messages}, in order;
// a failed one adds {path, stage, error}: the source, the step that failed
// — "read", "parse" or "store" — and that step's error text).

#include <string>
#include <vector>

#include "records.hpp"
#include "util/result.hpp"

namespace tk::scan {

using ::tk::SourceToIndex;

// The JSON array of the sources' outcomes. A source that cannot be read or
// parsed, or whose write the cache refused, answers ok:false and leaves the
// others alone; fails as a whole only when the parse script cannot load.
Result<std::string> index_sources_blocking(const std::vector<SourceToIndex>& sources, bool index_later);

class ParseScript;
// As above, with the given script context (on its own thread).
std::string index_sources_with(ParseScript& script, const std::vector<SourceToIndex>& sources, bool index_later);

}  // namespace tk::scan
