#pragma once
// Collecting every match of an FTS5 query with what BM25 needs of it: a
// registered auxiliary function records each matching row's rowid and the
// count of each query phrase in it, the row's length, role and session come
// from the row facts. Several connections collect disjoint rowid ranges in
// parallel, all on the same committed state of the index.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cache/search/ranking.hpp"
#include "cache/search/row_facts.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace tk {

struct Match {
  std::int64_t rowid = 0;
  std::uint32_t length = 0;
  std::uint32_t session = 0;
  RowRole role = RowRole::unknown;  // also for rows newer than the facts
};

// The matches one connection found, in ascending rowid order. Kept from one
// search to the next, so that its buffers are not grown again every time.
struct CollectedMatches {
  int phrases = 0;
  std::optional<Bm25Table> table;     // as FTS5 reported it; absent without matches
  std::vector<Match> matches;
  std::vector<std::uint32_t> counts;  // `phrases` per match

  void clear() {
    phrases = 0;
    table.reset();
    matches.clear();
    counts.clear();
  }
};

// The FTS5 extension API of a connection; null without FTS5.
fts5_api* fts5_api_of(sqlite3* db);

// Makes the collecting function known to a connection.
Status register_collector(const sqlite::Database& db);

// How the phrases of the query run relate to those ranked: several may
// stand for one (a prefix given as its exact terms), their counts summed.
struct PhraseMap {
  int phrases = 0;             // ranked; 0: those of the query, one for one
  std::vector<int> phrase_of;  // for each phrase of the query, the one ranked
};

// Runs the query over rowids lo..hi on `db` (which has register_collector).
Status collect_matches(const sqlite::Database& db, const std::string& fts_query, const PhraseMap& map,
                       std::int64_t lo, std::int64_t hi,
                       const RowFacts& facts, const std::atomic<bool>* cancelled, CollectedMatches& out);

// Fills in role and session of the rows the facts did not know, from `db`.
// A row that has no message stays unknown: it counts for BM25, like in the
// plain statement, but is no hit.
Status resolve_unknown_rows(const sqlite::Database& db, SessionNames& sessions, CollectedMatches& matches);

// A text that differs between two connections that see different states of
// the index (its structure and averages records).
Result<std::string> index_state_of(const sqlite::Database& db);

}  // namespace tk
