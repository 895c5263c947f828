#pragma once
// The ranking: FTS5's BM25 with the bonus for user messages. The search
// computes BM25 itself from the counts it collects, in the same formula and
// order of operations as SQLite's bm25(), so the scores agree to the last
// bit with the plain statement below, which stays the reference.

#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tk {

// The ranking statement in its plain form: BM25 and the snippet of every
// match, user messages ahead by 0.75. The search must give the same hits,
// order, scores and snippets.
inline constexpr std::string_view kPlainSearchStatement =
    "SELECT m.session_id, m.message_id, m.message_index, bm25(messages_fts) AS score, "
    "snippet(messages_fts, 0, ?2, ?3, '\xE2\x80\xA6', 48) AS snip, COALESCE(s.title, ''), COALESCE(s.agent, '') "
    "FROM messages_fts "
    "JOIN messages m ON m.rowid = messages_fts.rowid "
    "LEFT JOIN session_cache s ON s.session_id = m.session_id "
    "WHERE messages_fts MATCH ?1 "
    "ORDER BY bm25(messages_fts) + CASE m.role WHEN 'user' THEN -0.75 ELSE 0 END "
    "LIMIT ?4";

inline constexpr double kUserBonus = -0.75;

// How many rows of the index each extra searching connection takes on
// (0: the built-in figure); tests lower it to split small corpora.
void set_search_rows_per_connection(std::int64_t rows);

// Table-wide figures BM25 needs, as FTS5 reports them.
struct Bm25Table {
  std::int64_t rows = 0;    // xRowCount
  std::int64_t tokens = 0;  // xColumnTotalSize over all columns
};

class Bm25 {
 public:
  // `matching_rows[i]`: the rows that phrase i matches in the whole table.
  Bm25(const Bm25Table& table, const std::vector<std::int64_t>& matching_rows) {
    avgdl_ = static_cast<double>(table.tokens) / static_cast<double>(table.rows);
    idf_.reserve(matching_rows.size());
    for (std::int64_t hits : matching_rows) {
      double idf = std::log((table.rows - hits + 0.5) / (hits + 0.5));
      if (idf <= 0.0) idf = 1e-6;
      idf_.push_back(idf);
    }
  }

  // The value bm25() gives a row of `length` tokens in which phrase i occurs
  // counts[i] times (lower is better).
  [[nodiscard]] double score(const std::uint32_t* counts, std::int64_t length) const {
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    const double D = static_cast<double>(length);
    double score = 0.0;
    for (std::size_t i = 0; i < idf_.size(); ++i) {
      const double freq = static_cast<double>(counts[i]);
      score += idf_[i] * ((freq * (k1 + 1.0)) / (freq + k1 * (1 - b + b * D / avgdl_)));
    }
    return -1.0 * score;
  }

 private:
  double avgdl_ = 0;
  std::vector<double> idf_;
};

}  // namespace tk
