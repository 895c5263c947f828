/*
 * Turns search text into an FTS5 expression plus filters, and turns the snippets that come back
 * into HTML. Parsed syntax is taken apart in one pass: filters are gathered by kind, words become
 * quoted phrases joined by OR, and exclusions are appended last because they need the finished OR
 * group on their left. Words go through the same normaliser as the indexed texts, so both sides
 * split into tokens alike. The functions share no state and can be called in any order.
 */
#include "cache/search/query.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "cache/normalize.hpp"
#include "util/utf8.hpp"

namespace tk {

namespace {

constexpr std::int64_t kDefaultLimit = 100;
constexpr std::int64_t kMaxLimit = 500;

// The characters of a text, each with its bytes; bytes that are not UTF-8
// come one by one with no character value.
template <class Visit>
void for_each_char(std::string_view text, Visit visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = utf8::sequence_length(text, i);
    // A malformed byte advances by one, so the loop always ends and the visitor can still copy the
    // byte unchanged.
    if (length == 0) {
      visit(std::optional<char32_t>(), text.substr(i, 1));
      ++i;
    } else {
      visit(std::optional<char32_t>(utf8::decode(text, i, length)), text.substr(i, length));
      i += length;
    }
  }
}

// Takes decoded characters, not bytes: continuation bytes of longer characters also lie in 0x80 to
// 0x9F and must not count as controls.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Dropping the double quote here keeps a word from closing the FTS5 string that fts_phrase_of puts
// around it.
std::string without_controls_and_quotes(std::string_view piece) {
  std::string out;
  for_each_char(piece, [&](std::optional<char32_t> c, std::string_view bytes) {
    if (c && (is_control(*c) || *c == U'"')) return;
    out.append(bytes);
  });
  return out;
}

// Removes leading and trailing characters for which `strip` holds.
template <class Strip>
std::string_view trim_by(std::string_view text, Strip strip) {
  for (;;) {
    // Length 0 stands for both an empty text and a malformed first byte; either ends the trimming
    // on this side.
    const std::size_t length = text.empty() ? 0 : utf8::sequence_length(text, 0);
    if (length == 0 || !strip(utf8::decode(text, 0, length))) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Steps back over continuation bytes to the lead byte: with U+200B at the end (E2 80 8B),
    // start moves from the last byte to two bytes before it.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::size_t length = utf8::sequence_length(text, start);
    // The character must end exactly at the end of the text. With a stray continuation byte behind
    // it, removing its length would cut the wrong bytes.
    if (length == 0 || start + length != text.size() || !strip(utf8::decode(text, start, length))) break;
    text.remove_suffix(length);
  }
  return text;
}

std::string_view trim_white_space(std::string_view text) { return trim_by(text, is_white_space); }

std::string_view trim_separators(std::string_view text) {
  return trim_by(text, [](char32_t c) { return c == U'\u200B'; });
}

}  // namespace

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // The cast matters: std::tolower is undefined for negative values, which bytes above 0x7F are
  // where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

constexpr std::array<std::string_view, 4> kRoles = {"user", "assistant", "tool", "system"};

// Lists of one kind given twice: the values both allow, in the first's order.
// A meeting of two lists that share nothing allows nothing, which an empty
// list cannot say, so it keeps one value no session can have.
std::vector<std::string> meet(const std::vector<std::string>& a, const std::vector<std::string>& b, bool fold_case) {
  // An empty list means no restriction, so the other list holds alone.
  if (a.empty()) return b;
  if (b.empty()) return a;
  std::vector<std::string> both;
  for (const std::string& x : a) {
    for (const std::string& y : b) {
      if (fold_case ? ascii_lower(x) == ascii_lower(y) : x == y) {
        both.push_back(x);
        // Stops at the first equal value, so duplicates or case variants in b add x only once: Foo
        // against FOO and foo gives one Foo.
        break;
      }
    }
  }
  if (both.empty()) both.emplace_back("\x01");
  return both;
}

// The word as one FTS5 phrase, cleaned and split into tokens as the index's
// texts were; empty when nothing searchable is left.
std::string fts_phrase_of(const QueryWord& word) {
  const std::string cleaned = without_controls_and_quotes(word.text);
  // Trimming comes before normalising and again after it, since separators at the ends can hide
  // further white space.
  const std::string normalized = normalize_search_text(trim_white_space(cleaned));
  const std::string_view term = trim_white_space(trim_separators(normalized));
  if (term.empty()) return {};
  std::string phrase = "\"";
  phrase.append(term);
  // The star outside the closing quote makes the last token a prefix. The plain word parseHTML
  // becomes "parse HTML"*, with U+200B where the space stands here.
  phrase += word.phrase ? "\"" : "\"*";
  return phrase;
}

void add_filter(const QueryFilter& f, SearchFilters& filters) {
  if (f.key == "agent") {
    filters.agents.push_back(f.value);
  } else if (f.key == "role") {
    filters.roles.push_back(f.value);
  } else if (f.key == "project") {
    filters.projects.push_back(f.value);
  } else if (f.key == "after") {
    // Dates compare as text, which is time order for year-first dates. The empty string sorts
    // lowest, so an unset bound loses without a test.
    filters.after = std::max(filters.after, f.value);
  } else if (f.key == "before") {
    // Here the empty string would win std::min and lift the bound, so it is tested first.
    filters.before = filters.before.empty() ? f.value : std::min(filters.before, f.value);
  } else if (f.key == "is") {
    filters.failed_only = true;
  } else if (f.key == "tool") {
    filters.tools.push_back(f.value);
  } else if (f.key == "model") {
    filters.models.push_back(f.value);
  }
}

}  // namespace

ParsedQuery parse_search_query(std::string_view query) {
  return parsed_search_query(parse_query_syntax(query));
}

ParsedQuery parsed_search_query(const QuerySyntax& syntax) {
  ParsedQuery parsed;
  // Parsing goes on after an error, so the other members may be filled even when this is set.
  parsed.refused = !syntax.errors.empty();
  for (const QueryFilter& f : syntax.filters) add_filter(f, parsed.filters);
  for (const QueryWord& word : syntax.words) {
    const std::string phrase = fts_phrase_of(word);
    // A word that cleans down to nothing is skipped, as an empty operand would break the OR chain.
    if (phrase.empty()) continue;
    if (!parsed.fts_query.empty()) parsed.fts_query += " OR ";
    parsed.fts_query += phrase;
  }
  // Plain ORs stay as they are (the search reads them phrase by phrase);
  // exclusions wrap them, since FTS5's NOT binds tighter than OR.
  std::string excluded;
  for (const QueryWord& word : syntax.excluded) {
    const std::string phrase = fts_phrase_of(word);
    if (!phrase.empty()) excluded += " NOT " + phrase;
  }
  // The words grep and sed with awk excluded give ("grep"* OR "sed"*) NOT "awk"*. With exclusions
  // alone the query stays empty, because NOT needs a left operand.
  if (!excluded.empty() && !parsed.fts_query.empty()) parsed.fts_query = "(" + parsed.fts_query + ")" + excluded;
  return parsed;
}

std::string build_fts_query(std::string_view query) { return parse_search_query(query).fts_query; }

// Repeated filters within one query widen a list, while two filter sets combined here narrow it:
// user and tool against tool leaves tool.
SearchFilters combine_filters(const SearchFilters& a, const SearchFilters& b) {
  SearchFilters both;
  both.agents = meet(a.agents, b.agents, false);
  both.projects = meet(a.projects, b.projects, true);
  both.roles = meet(a.roles, b.roles, false);
  both.after = std::max(a.after, b.after);
  both.before = a.before.empty() ? b.before : b.before.empty() ? a.before : std::min(a.before, b.before);
  both.models = meet(a.models, b.models, true);
  both.tools = meet(a.tools, b.tools, true);
  both.failed_only = a.failed_only || b.failed_only;
  return both;
}

bool is_search_role(std::string_view role) { return std::find(kRoles.begin(), kRoles.end(), role) != kRoles.end(); }

bool is_search_date(std::string_view date) { return is_query_date(date); }

std::int64_t clamp_search_limit(std::optional<std::int64_t> limit) {
  if (!limit) return kDefaultLimit;
  // Zero and negative limits become 1, and 9999 becomes 500.
  return std::clamp<std::int64_t>(*limit, 1, kMaxLimit);
}

std::string make_snippet_safe(std::string_view snippet) {
  std::string out;
  out.reserve(snippet.size() + 32);
  // Escaping and marking happen in one pass, so the tags written for the markers are not escaped
  // themselves.
  for_each_char(snippet, [&](std::optional<char32_t> c, std::string_view bytes) {
    if (!c) {
      out.append(bytes);
      return;
    }
    // The markers are control characters too, so they must be handled before the control test
    // below, which would turn them into spaces.
    switch (*c) {
      case U'\x1F': out += "<mark>"; return;
      case U'\x1E': out += "</mark>"; return;
      case U'"': out += "&quot;"; return;
      case U'&': out += "&amp;"; return;
      case U'\'': out += "&#39;"; return;
      case U'<': out += "&lt;"; return;
      case U'>': out += "&gt;"; return;
      case U'\u200B': return;
      default: break;
    }
    if (is_control(*c)) {
      out += ' ';
    } else {
      out.append(bytes);
    }
  });
  return out;
}

}  // namespace tk
