/*
 * Answers a message search with a single prepared SQLite statement. The raw query is split at
 * white space, each piece is cleaned, normalized and quoted, and the pieces are joined with OR
 * into one FTS5 expression. The statement gets that expression, the two match markers and the
 * clamped limit, and each row it yields becomes a hit. Cleaning has to come before quoting, and
 * the markers turn into tags in the same pass that escapes the snippet for HTML.
 */
#include "cache/search.hpp"

#include <algorithm>
#include <vector>

#include "cache/database.hpp"
#include "cache/normalize.hpp"
#include "operations.hpp"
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
    if (length == 0) {
      visit(std::optional<char32_t>(), text.substr(i, 1));
      ++i;
    } else {
      visit(std::optional<char32_t>(utf8::decode(text, i, length)), text.substr(i, length));
      i += length;
    }
  }
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::vector<std::string> split_at_white_space(std::string_view text) {
  std::vector<std::string> pieces;
  std::string piece;
  for_each_char(text, [&](std::optional<char32_t> c, std::string_view bytes) {
    if (c && is_white_space(*c)) {
      if (!piece.empty()) pieces.push_back(std::move(piece));
      // A moved-from string has an unspecified value; the clear makes the next piece start empty.
      piece.clear();
    } else {
      piece.append(bytes);
    }
  });
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

std::string without_controls_and_quotes(std::string_view piece) {
  std::string out;
  for_each_char(piece, [&](std::optional<char32_t> c, std::string_view bytes) {
    // A double quote left in the piece would end the FTS5 string that build_fts_query puts around
    // it.
    if (c && (is_control(*c) || *c == U'"')) return;
    out.append(bytes);
  });
  return out;
}

// Removes leading and trailing characters for which `strip` holds.
template <class Strip>
std::string_view trim_by(std::string_view text, Strip strip) {
  for (;;) {
    const std::size_t length = text.empty() ? 0 : utf8::sequence_length(text, 0);
    if (length == 0 || !strip(utf8::decode(text, 0, length))) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    // Steps back over continuation bytes to the start of the last character: for U+200B (E2 80 8B)
    // from 8B to E2, so that all three bytes go together.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::size_t length = utf8::sequence_length(text, start);
    // The sequence has to end exactly at the end of the text. A lone continuation byte after a
    // complete character fails this test and stops the trimming.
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

std::string build_fts_query(std::string_view query) {
  std::string fts_query;
  for (const std::string& piece : split_at_white_space(query)) {
    const std::string cleaned = without_controls_and_quotes(piece);
    const std::string normalized = normalize_search_text(trim_white_space(cleaned));
    const std::string_view term = trim_white_space(trim_separators(normalized));
    // A piece of nothing but quotes, controls or U+200B ends up empty here and adds no phrase, nor
    // an OR with nothing beside it.
    if (term.empty()) continue;
    if (!fts_query.empty()) fts_query += " OR ";
    fts_query += '"';
    fts_query.append(term);
    // The star after the closing quote makes FTS5 take the last token as a prefix: fooBar becomes
    // "foo|Bar"* (| for U+200B), which also finds fooBarrier.
    fts_query += "\"*";
  }
  return fts_query;
}

std::int64_t clamp_search_limit(std::optional<std::int64_t> limit) {
  if (!limit) return kDefaultLimit;
  // 0 and negative limits become 1, and 1000 becomes 500.
  return std::clamp<std::int64_t>(*limit, 1, kMaxLimit);
}

std::string make_snippet_safe(std::string_view snippet) {
  std::string out;
  out.reserve(snippet.size() + 32);
  for_each_char(snippet, [&](std::optional<char32_t> c, std::string_view bytes) {
    if (!c) {
      out.append(bytes);
      return;
    }
    switch (*c) {
      case U'\x1F': out += "<mark>"; return;
      case U'\x1E': out += "</mark>"; return;
      case U'"': out += "&quot;"; return;
      case U'&': out += "&amp;"; return;
      case U'\'': out += "&#39;"; return;
      case U'<': out += "&lt;"; return;
      case U'>': out += "&gt;"; return;
      // Dropping the separator undoes what normalizing inserted, so parse|HTML is shown as
      // parseHTML again.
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

Result<std::vector<MessageHit>> search_messages_blocking(const std::string& query, std::optional<std::int64_t> limit) {
  auto db = open_db();
  if (!db) return db.failure();
  const std::string fts_query = build_fts_query(query);
  // Without a term there is nothing to match: the answer is an empty list, not a failure.
  if (fts_query.empty()) return std::vector<MessageHit>{};

  auto statement = db->prepare(kSearchStatement);
  if (!statement) return statement.failure();
  for (Status bound : {statement->bind_text(1, fts_query), statement->bind_text(2, kMatchStart),
                       statement->bind_text(3, kMatchEnd), statement->bind_int64(4, clamp_search_limit(limit))}) {
    if (!bound) return bound.failure();
  }

  std::vector<MessageHit> hits;
  for (;;) {
    switch (statement->step()) {
      case sqlite::Step::row: {
        MessageHit hit;
        hit.session_id = statement->column_string(0);
        hit.message_id = statement->column_string(1);
        hit.message_index = statement->column_int64(2);
        hit.score = statement->column_double(3);
        hit.snippet = make_snippet_safe(statement->column_text(4));
        hit.title = statement->column_string(5);
        hit.agent = statement->column_string(6);
        hits.push_back(std::move(hit));
        continue;
      }
      case sqlite::Step::done:
        return hits;
      case sqlite::Step::error:
        // Hits read before the error are dropped, so a caller gets the whole answer or a failure.
        return fail(statement->error_text());
    }
  }
}

}  // namespace tk
