#pragma once
// The user's search text as an FTS5 query and a set of filters. Every piece
// becomes a quoted phrase, so nothing typed can reach FTS5's query syntax:
// a plain word is a prefix phrase ("grep"*), text in double quotes an exact
// phrase ("exit code 137"), -word a phrase the match must not contain, and
// the filters syntax.hpp reads (agent:, project:, role:, after:, before:,
// is:error, tool:, model:) narrow the search instead of being searched for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/search/syntax.hpp"

namespace tk {

// Restrictions on the sessions and messages a search may answer. Empty
// members restrict nothing.
struct SearchFilters {
  std::vector<std::string> agents;    // agent ids
  std::vector<std::string> projects;  // project names or their beginnings, compared without ASCII case
  std::vector<std::string> roles;     // "user", "assistant", "tool", "system"
  std::string after;                  // the session was active on or after this time (updatedAt >= after)
  std::string before;                 // the session started before this time (startedAt < before)
  std::vector<std::string> models;    // a model the session used contains one of these, without ASCII case
  std::vector<std::string> tools;     // the message is a call of one of these tools, without ASCII case
  bool failed_only = false;           // only tool messages whose call failed

  // Filters that look at each message rather than its session.
  [[nodiscard]] bool by_message() const { return failed_only || !tools.empty(); }
  [[nodiscard]] bool any() const {
    return !agents.empty() || !projects.empty() || !roles.empty() || !after.empty() || !before.empty() ||
           !models.empty() || by_message();
  }
};

// What the query text says: the FTS5 query of its phrases (empty when there
// are none) and the filters its filter words give.
// A text with a part that was not understood searches nothing (`refused`):
// a filter dropped or searched as words would answer another question.
struct ParsedQuery {
  std::string fts_query;
  SearchFilters filters;
  bool refused = false;
};

ParsedQuery parse_search_query(std::string_view query);
ParsedQuery parsed_search_query(const QuerySyntax& syntax);

// Only the FTS5 query of a search text.
std::string build_fts_query(std::string_view query);

// Both restrictions hold: within one kind the lists meet (an agent must be in
// both when both name agents), dates take the narrower bound.
SearchFilters combine_filters(const SearchFilters& a, const SearchFilters& b);

// The known values of the filter kinds, for checking arguments (agents: agents::is_agent_id).
bool is_search_role(std::string_view role);
// "YYYY-MM-DD", optionally followed by the rest of a timestamp ("T10:00...").
bool is_search_date(std::string_view date);

// The number of hits asked for: 100 by default, else clamped to 1..500.
std::int64_t clamp_search_limit(std::optional<std::int64_t> limit);

// The snippet as an HTML fragment: the two match markers become <mark>
// elements, markup characters are escaped, the normaliser's U+200B vanishes
// and other control characters become spaces.
std::string make_snippet_safe(std::string_view snippet);

// Match markers given to snippet(); they cannot come from a query term.
inline constexpr std::string_view kMatchStart = "\x1F";
inline constexpr std::string_view kMatchEnd = "\x1E";

}  // namespace tk

namespace tk {

enum class SearchSort { relevance, newest };

// The optional members of a search beside the query text; the defaults are
// a plain search.
struct SearchOptions {
  SearchFilters filters;
  SearchSort sort = SearchSort::relevance;
  std::optional<std::int64_t> query_id;  // a higher id supersedes running searches with lower ones
};

}  // namespace tk
