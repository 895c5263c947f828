#pragma once
// Message search over the full-text index: the user's text becomes an OR of
// quoted prefix phrases, so nothing typed can reach FTS5's query syntax, and
// every value is bound to the statement.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tk {

// The FTS5 query for a search text: one "term"* phrase per white-space
// separated piece that keeps something after cleaning and normalising,
// joined with " OR ". Empty when no piece is usable.
std::string build_fts_query(std::string_view query);

// The number of hits asked for: 100 by default, else clamped to 1..500.
std::int64_t clamp_search_limit(std::optional<std::int64_t> limit);

// The snippet as an HTML fragment: the two match markers become <mark>
// elements, markup characters are escaped, the normaliser's U+200B vanishes
// and other control characters become spaces.
std::string make_snippet_safe(std::string_view snippet);

// Match markers given to snippet(); they cannot come from a query term.
inline constexpr std::string_view kMatchStart = "\x1F";
inline constexpr std::string_view kMatchEnd = "\x1E";

// The ranking statement in its plain form: BM25 and the snippet of every
// match, user messages ahead by 0.75. The statement the search runs must give
// the same hits, order, scores and snippets.
inline constexpr std::string_view kPlainSearchStatement =
    "SELECT m.session_id, m.message_id, m.message_index, bm25(messages_fts) AS score, "
    "snippet(messages_fts, 0, ?2, ?3, '\xE2\x80\xA6', 48) AS snip, COALESCE(s.title, ''), COALESCE(s.agent, '') "
    "FROM messages_fts "
    "JOIN messages m ON m.rowid = messages_fts.rowid "
    "LEFT JOIN session_cache s ON s.session_id = m.session_id "
    "WHERE messages_fts MATCH ?1 "
    "ORDER BY bm25(messages_fts) + CASE m.role WHEN 'user' THEN -0.75 ELSE 0 END "
    "LIMIT ?4";

// The statement the search runs. The session's title and agent are read by
// scalar subqueries instead of a join: session ids are unique in
// session_cache, so the answer is the same, but session_cache is no longer a
// join level that every match passes through. On terms that match hundreds
// of thousands of rows that saves about a fifth of the time.
inline constexpr std::string_view kSearchStatement =
    "SELECT m.session_id, m.message_id, m.message_index, bm25(messages_fts) AS score, "
    "snippet(messages_fts, 0, ?2, ?3, '\xE2\x80\xA6', 48) AS snip, "
    "COALESCE((SELECT s.title FROM session_cache s WHERE s.session_id = m.session_id), ''), "
    "COALESCE((SELECT s.agent FROM session_cache s WHERE s.session_id = m.session_id), '') "
    "FROM messages_fts "
    "JOIN messages m ON m.rowid = messages_fts.rowid "
    "WHERE messages_fts MATCH ?1 "
    "ORDER BY bm25(messages_fts) + CASE m.role WHEN 'user' THEN -0.75 ELSE 0 END "
    "LIMIT ?4";

}  // namespace tk
