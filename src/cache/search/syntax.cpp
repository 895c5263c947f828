/*
 * Turns the text of a search box into words, excluded words, filters and errors in one pass.
 * parse_query_syntax first has the text bounded and cleared of controls, then cut into pieces that
 * own copies of their text. A piece with a key goes to take_filter, which adds either a filter or
 * an error; other pieces become words or exclusions. Parsing never fails as a whole: what cannot
 * be used is recorded beside the parts that can. The helpers keep no state, so the result depends
 * on the text and the agent table alone.
 */
#include "cache/search/syntax.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "agents/registry.hpp"
#include "cache/normalize.hpp"
#include "util/utf8.hpp"

namespace tk {

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The text cut to kMaxQueryBytes, with control characters gone: white-space
// controls (tab, line feed) separate words, the others vanish.
std::string cleaned(std::string_view query) {
  std::string out;
  out.reserve(std::min(query.size(), kMaxQueryBytes));
  std::size_t i = 0;
  while (i < query.size()) {
    std::size_t length = utf8::sequence_length(query, i);
    if (length == 0) length = 1;  // a stray byte stays; the normaliser deals with it
    // The bound counts bytes kept, not bytes read, so dropped controls use none of it. A character
    // that does not fit ends the copy whole: with 4095 bytes kept, a two-byte character is left
    // out, not halved.
    if (out.size() + length > kMaxQueryBytes) break;
    const char32_t c = length == 1 ? static_cast<unsigned char>(query[i]) : utf8::decode(query, i, length);
    // The length is asked for again because a stray byte was given length 1 above: a lone 0x85
    // must not pass for the control character U+0085.
    if (utf8::sequence_length(query, i) != 0 && is_control(c)) {
      if (is_white_space(c)) out += ' ';
    } else {
      out.append(query.substr(i, length));
    }
    i += length;
  }
  return out;
}

// Sets length whatever it returns, and never to 0, so callers can step or copy by it after either
// answer. A malformed byte counts as one non-white byte.
bool white_at(std::string_view text, std::size_t i, std::size_t& length) {
  length = utf8::sequence_length(text, i);
  if (length == 0) {
    length = 1;
    return false;
  }
  return is_white_space(utf8::decode(text, i, length));
}

// One piece of the text between white space, with a quoted part kept whole:
// "a phrase", key:"a value", -"a phrase".
struct Piece {
  std::string text;       // without the quotes and the leading minus
  bool quoted = false;    // the whole piece (after a minus) was in quotes
  bool negated = false;   // it began with a minus
  std::string key;        // for key:value and key:"value"
  std::string typed;      // the whole piece as it stands in the text
};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// take_filter has no branch for project, tool and model: a key added here without its own branch
// there is accepted with any non-empty value.
constexpr std::array<std::string_view, 8> kKeys = {"agent", "project", "role", "after", "before", "is", "tool", "model"};

bool is_filter_key(std::string_view key) {
  return std::find(kKeys.begin(), kKeys.end(), ascii_lower(key)) != kKeys.end();
}

// A minus starts an exclusion only before a letter, digit or quote: "--force"
// and "-" alone are searched as they are.
bool starts_exclusion(std::string_view text, std::size_t i) {
  if (text[i] != '-' || i + 1 >= text.size()) return false;
  const unsigned char next = static_cast<unsigned char>(text[i + 1]);
  // Bytes from 0x80 up belong to non-ASCII characters, so a minus before é or a Chinese character
  // excludes too.
  return next == '"' || std::isalnum(next) || next >= 0x80;
}

std::vector<Piece> split(std::string_view text) {
  std::vector<Piece> pieces;
  std::size_t i = 0;
  std::size_t length = 0;
  while (i < text.size()) {
    if (white_at(text, i, length)) {
      i += length;
      continue;
    }
    Piece piece;
    const std::size_t began = i;
    if (starts_exclusion(text, i)) {
      piece.negated = true;
      ++i;
    }
    // A quote with a partner later encloses everything up to it.
    if (text[i] == '"' && text.find('"', i + 1) != std::string_view::npos) {
      // The piece ends at the closing quote even with no white space after it: "a b"c gives the
      // phrase a b and then the word c.
      const std::size_t close = text.find('"', i + 1);
      piece.text.assign(text.substr(i + 1, close - i - 1));
      piece.quoted = true;
      i = close + 1;
      piece.typed.assign(text.substr(began, i - began));
      pieces.push_back(std::move(piece));
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && !white_at(text, i, length)) {
      if (text[i] == ':' && piece.key.empty() && is_filter_key(text.substr(start, i - start))) {
        piece.key = ascii_lower(text.substr(start, i - start));
        if (i + 1 < text.size() && text[i + 1] == '"' && text.find('"', i + 2) != std::string_view::npos) {
          const std::size_t close = text.find('"', i + 2);
          piece.text.assign(text.substr(i + 2, close - i - 2));
          i = close + 1;
          break;
        }
        // Drops the key's own letters, which were gathered as text before the colon showed what
        // they were. If white space or the end follows, the value stays empty and take_filter
        // reports it.
        piece.text.clear();
        i += 1;
        continue;
      }
      // length was set by the white_at call in the loop's condition, so whole characters are
      // copied.
      piece.text.append(text.substr(i, length));
      i += length;
    }
    piece.typed.assign(text.substr(began, i - began));
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::string_view trimmed(std::string_view text) {
  std::size_t length = 0;
  while (!text.empty() && white_at(text, 0, length)) text.remove_prefix(length);
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // The step back over continuation bytes may land on a sequence that does not reach the end of
    // the text; trimming then stops, so malformed bytes are kept.
    if (!white_at(text, start, length) || start + length != text.size()) break;
    text.remove_suffix(length);
  }
  return text;
}

const agents::Agent* agent_named(std::string_view name) {
  const std::string wanted = ascii_lower(name);
  for (const agents::Agent& agent : agents::kAgents) {
    // Any of the names finds the agent, in any ASCII case, and the first match in the table wins.
    // The result points into that table, so callers do not own it.
    for (std::string_view known : {agent.id, agent.label, agent.short_label, agent.label_zh, agent.short_label_zh}) {
      if (!known.empty() && ascii_lower(known) == wanted) return &agent;
    }
  }
  return nullptr;
}

constexpr std::array<std::string_view, 4> kRoles = {"user", "assistant", "tool", "system"};

void add_error(QuerySyntax& out, std::string kind, std::string_view value, std::string text) {
  out.errors.push_back({std::move(kind), std::string(value), std::move(text)});
}

void take_filter(QuerySyntax& out, const Piece& piece) {
  const std::string& key = piece.key;
  const std::string_view value = piece.text;
  // Tested before the empty value, so -agent: gives excludedFilter and not emptyValue.
  if (piece.negated) {
    add_error(out, "excludedFilter", key + ":" + std::string(value), "Filters cannot be excluded: -" + key + ":" + std::string(value));
    return;
  }
  if (value.empty()) {
    add_error(out, "emptyValue", key, key + ": needs a value");
    return;
  }
  if (key == "agent") {
    if (const agents::Agent* agent = agent_named(value)) {
      // The id is stored whichever name was typed, so later comparisons need to know only one
      // form.
      out.filters.push_back({key, std::string(agent->id), std::string(agent->label), piece.typed});
    } else {
      add_error(out, "unknownAgent", value, "Unknown agent: " + std::string(value));
    }
  } else if (key == "role") {
    const std::string role = ascii_lower(value);
    if (std::find(kRoles.begin(), kRoles.end(), role) != kRoles.end()) {
      out.filters.push_back({key, role, role, piece.typed});
    } else {
      add_error(out, "unknownRole", value, "Unknown role: " + std::string(value));
    }
  } else if (key == "after" || key == "before") {
    if (is_query_date(value)) {
      out.filters.push_back({key, std::string(value), std::string(value), piece.typed});
    } else {
      add_error(out, "badDate", value, "Not a date (YYYY-MM-DD): " + std::string(value));
    }
  } else if (key == "is") {
    if (ascii_lower(value) == "error") {
      out.filters.push_back({key, "error", "error", piece.typed});
    } else {
      add_error(out, "unknownIs", value, "Unknown is: filter: " + std::string(value));
    }
  } else {  // project, tool, model: compared without ASCII case
    out.filters.push_back({key, std::string(value), std::string(value), piece.typed});
  }
}

}  // namespace

// Checks the shape, not the calendar: digits with dashes at positions 4 and 7. After a T only
// digits, colons, dots and Z may follow, so 2024-05-01T10:00 passes, while a space in place of the
// T or an offset such as +02:00 does not.
bool is_query_date(std::string_view date) {
  if (date.size() < 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? date[i] != '-' : !std::isdigit(static_cast<unsigned char>(date[i]))) return false;
  }
  if (date.size() == 10) return true;
  if (date[10] != 'T') return false;
  return std::all_of(date.begin() + 11, date.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.' || c == 'Z';
  });
}

// Reads words alone: excluded words appear neither here nor in phrases().
std::vector<std::string> QuerySyntax::terms() const {
  std::vector<std::string> out;
  for (const QueryWord& w : words) {
    if (!w.phrase) out.push_back(w.text);
  }
  return out;
}

std::vector<std::string> QuerySyntax::phrases() const {
  std::vector<std::string> out;
  for (const QueryWord& w : words) {
    if (w.phrase) out.push_back(w.text);
  }
  return out;
}

QuerySyntax parse_query_syntax(std::string_view query) {
  QuerySyntax out;
  const std::string text = cleaned(query);
  for (Piece& piece : split(text)) {
    std::erase(piece.text, '"');
    if (!piece.key.empty()) {
      take_filter(out, piece);
      continue;
    }
    // Quotes left inside a word (an unbalanced one, say"hi") are no syntax.
    piece.text = std::string(trimmed(piece.text));
    // Drops pieces such as "" or a quoted run of spaces, which would otherwise become words with
    // nothing to find.
    if (piece.text.empty()) continue;
    (piece.negated ? out.excluded : out.words).push_back({std::move(piece.text), piece.quoted});
  }
  // Filters do not count as words here: -foo role:user still gives this error, while role:user
  // alone gives none.
  if (out.words.empty() && !out.excluded.empty()) {
    add_error(out, "onlyExcluded", "", "Add a word to find: excluded words only narrow a search");
  }
  return out;
}

}  // namespace tk
