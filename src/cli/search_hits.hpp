#pragma once
// A message search with the session facts each hit is shown with, shared
// by `threadkeep search` and the MCP server's search_sessions.

#include <cstdint>
#include <string>
#include <vector>

#include "cli/filters.hpp"
#include "util/result.hpp"

namespace tk::cli {

struct SearchHit {
  std::string session_id;
  std::int64_t message_index = 0;
  std::string agent;
  std::string title;
  std::string project;
  std::string updated_at;
  std::string snippet;  // plain text; the matched words between the two markers of `marked_snippet`
  std::string marked_snippet;
  double score = 0;
};

// Roles a search may be narrowed to.
bool is_role(const std::string& role);

Result<std::vector<SearchHit>> search_archive(const std::string& query, const FilterOptions& filters,
                                              const std::vector<std::string>& roles, std::int64_t limit);

}  // namespace tk::cli
