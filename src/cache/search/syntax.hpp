#pragma once
// What the search box's text says, read once in the core so that the box's
// chips, the search and the command line all agree: the words to find
// (prefix words and exact phrases), the words that rule a message out, the
// filters, and what could not be understood. Nothing here reaches FTS5:
// query.cpp quotes every word it takes from this.

#include <string>
#include <string_view>
#include <vector>

namespace tk {

// One filter the text gives: `key` is agent, project, role, after, before,
// is, tool or model; `value` what the search compares (an agent's id, a
// lower-case role, the project as typed); `label` what a chip shows.
struct QueryFilter {
  std::string key;
  std::string value;
  std::string label;
  std::string text;  // as typed, so that removing its chip removes it from the box
  bool operator==(const QueryFilter&) const = default;
};

// A part of the text that was not understood. `kind` names the problem for
// the page's own wording; `text` says it in English.
struct QueryError {
  std::string kind;  // unknownAgent, unknownRole, badDate, unknownIs, emptyValue, excludedFilter, onlyExcluded
  std::string value;
  std::string text;
  bool operator==(const QueryError&) const = default;
};

struct QueryWord {
  std::string text;
  bool phrase = false;  // it was enclosed in double quotes: matched exactly, not as a prefix
};

struct QuerySyntax {
  std::vector<QueryWord> words;        // to find, in the order typed
  std::vector<QueryWord> excluded;     // a match must contain none of these
  std::vector<QueryFilter> filters;
  std::vector<QueryError> errors;

  [[nodiscard]] std::vector<std::string> terms() const;    // the words that are not phrases
  [[nodiscard]] std::vector<std::string> phrases() const;  // the phrases
};

// Texts longer than this are read only up to it (on a character boundary),
// so a pasted log cannot make the parse or the query large.
inline constexpr std::size_t kMaxQueryBytes = 4096;

QuerySyntax parse_query_syntax(std::string_view query);

// "YYYY-MM-DD", optionally followed by the rest of a timestamp ("T10:00...").
bool is_query_date(std::string_view date);

}  // namespace tk
