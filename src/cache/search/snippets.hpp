#pragma once
// Snippets of the winning rows only: FTS5's own snippet() over a small
// in-memory index of their texts, queried with the same MATCH text, gives
// exactly the passage the full index would give (a snippet depends on the
// row's text and the query, never on other rows).

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/result.hpp"

namespace tk {

struct SnippetSource {
  std::int64_t rowid = 0;
  std::string text;
};

// Raw snippets (with the match markers) by rowid.
Result<std::unordered_map<std::int64_t, std::string>> make_snippets(const std::string& fts_query,
                                                                     const std::vector<SnippetSource>& rows);

}  // namespace tk
