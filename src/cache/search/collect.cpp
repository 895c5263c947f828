/*
 * Gathers the matches of an FTS5 query as a side effect of running it: the WHERE clause calls an
 * auxiliary function on each matching row, and that function appends to the caller's buffers.
 * register_collector must have run on the connection before collect_matches, which hands the
 * function its Collecting through a bound pointer. The first row also records the table
 * statistics. Rows whose role the facts lack stay unknown until resolve_unknown_rows looks them
 * up.
 */
#include "cache/search/collect.hpp"

#include <sqlite3.h>

namespace tk {

namespace {

constexpr const char* kCollectorType = "tk_search_collector";

struct Collecting {
  const RowFacts* facts = nullptr;
  const PhraseMap* map = nullptr;
  const std::atomic<bool>* cancelled = nullptr;
  CollectedMatches* out = nullptr;
};

}  // namespace

fts5_api* fts5_api_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &raw, nullptr) != SQLITE_OK) return nullptr;
  std::unique_ptr<sqlite3_stmt, sqlite::detail::FinalizeStatement> statement(raw);
  // FTS5 writes its API pointer through this address during the step below. It does so only for
  // this exact type string; otherwise api stays null.
  sqlite3_bind_pointer(raw, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(raw);
  return api;
}

namespace {

void collect_row(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc,
                 sqlite3_value** argv) {
  // The value is null unless it was bound under the same type string, so a call of tk_collect from
  // other SQL ends in the error below.
  auto* c = argc == 1 ? static_cast<Collecting*>(sqlite3_value_pointer(argv[0], kCollectorType)) : nullptr;
  if (c == nullptr) {
    sqlite3_result_error(context, "tk_collect: no collector", -1);
    return;
  }
  if (c->cancelled != nullptr && c->cancelled->load(std::memory_order_relaxed)) {
    sqlite3_result_error_code(context, SQLITE_INTERRUPT);
    return;
  }
  CollectedMatches& out = *c->out;
  // Done once per collection. The figures are those of the whole table (column -1 sums all
  // columns), not of the rowid range, so connections with different ranges report the same ones
  // for the same index state.
  if (!out.table) {
    Bm25Table table;
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    if (api->xRowCount(fts, &rows) != SQLITE_OK || api->xColumnTotalSize(fts, -1, &tokens) != SQLITE_OK) {
      sqlite3_result_error(context, "tk_collect: no table statistics", -1);
      return;
    }
    // phrase_of is indexed by the query's phrase number further down, so its size has to equal the
    // phrase count of the query that really runs.
    if (c->map->phrases > 0 && static_cast<std::size_t>(api->xPhraseCount(fts)) != c->map->phrase_of.size()) {
      sqlite3_result_error(context, "tk_collect: the query has other phrases", -1);
      return;
    }
    table.rows = rows;
    table.tokens = tokens;
    out.table = table;
    out.phrases = c->map->phrases > 0 ? c->map->phrases : api->xPhraseCount(fts);
  }
  const std::int64_t rowid = api->xRowid(fts);
  // Walking each phrase's own position list counts what bm25() counts
  // through xInst, without building the merged list of instances.
  const bool mapped = c->map->phrases > 0;
  const std::size_t first = out.counts.size();
  // The counts lie flat, one block per match: with 2 phrases the third match starts at index 4.
  // Mapped phrases are added into their slots, which therefore start at zero.
  if (mapped) out.counts.resize(first + static_cast<std::size_t>(out.phrases), 0);
  const int phrases = mapped ? static_cast<int>(c->map->phrase_of.size()) : out.phrases;
  for (int phrase = 0; phrase < phrases; ++phrase) {
    Fts5PhraseIter iter;
    int column = 0;
    int offset = 0;
    if (int rc = api->xPhraseFirst(fts, phrase, &iter, &column, &offset); rc != SQLITE_OK) {
      sqlite3_result_error_code(context, rc);
      return;
    }
    std::uint32_t n = 0;
    // The column turns negative after the last position, so a phrase that is absent from this row
    // counts 0.
    for (; column >= 0; api->xPhraseNext(fts, &iter, &column, &offset)) ++n;
    if (mapped) {
      // With phrase_of {0, 0, 1} and counts 2, 1 and 4, the row's block becomes 3, 4.
      out.counts[first + static_cast<std::size_t>(c->map->phrase_of[static_cast<std::size_t>(phrase)])] += n;
    } else {
      out.counts.push_back(n);
    }
  }
  std::uint32_t length = 0;
  std::uint32_t session = 0;
  RowRole role = RowRole::unknown;
  if (c->facts->covers(rowid)) {
    std::size_t at = 0;
    const RowFacts::Chunk& chunk = c->facts->chunk_of(rowid, at);
    length = chunk.length[at];
    session = chunk.session[at];
    role = chunk.role[at];
  }
  if (role == RowRole::unknown) {  // a row written after the facts were read
    int tokens = 0;
    if (int rc = api->xColumnSize(fts, -1, &tokens); rc != SQLITE_OK) {
      sqlite3_result_error_code(context, rc);
      return;
    }
    length = static_cast<std::uint32_t>(tokens);
  }
  out.matches.push_back({rowid, length, session, role});
  // NULL satisfies the statement's IS NULL condition, so the row passes and the scan goes on to
  // the next match.
  sqlite3_result_null(context);
}

}  // namespace

Status register_collector(const sqlite::Database& db) {
  fts5_api* api = fts5_api_of(db.get());
  if (api == nullptr) return fail("FTS5 is not available");
  if (api->xCreateFunction(api, "tk_collect", nullptr, collect_row, nullptr) != SQLITE_OK) return fail(db.last_error());
  return ok_status();
}

Status collect_matches(const sqlite::Database& db, const std::string& fts_query, const PhraseMap& map,
                       std::int64_t lo, std::int64_t hi,
                       const RowFacts& facts, const std::atomic<bool>* cancelled, CollectedMatches& out) {
  // count(*) makes SQLite visit every match inside one step and yield a single row; the matches
  // themselves come out through tk_collect.
  auto statement = db.prepare(
      "SELECT count(*) FROM messages_fts WHERE messages_fts MATCH ?1 AND rowid BETWEEN ?2 AND ?3 "
      "AND tk_collect(messages_fts, ?4) IS NULL");
  if (!statement) return statement.failure();
  Collecting collecting{&facts, &map, cancelled, &out};
  if (Status bound = statement->bind_text(1, fts_query); !bound) return bound;
  if (Status bound = statement->bind_int64(2, lo); !bound) return bound;
  if (Status bound = statement->bind_int64(3, hi); !bound) return bound;
  // Bound without a destructor: collecting stays owned by this function and lives until the run
  // below has returned.
  if (sqlite3_bind_pointer(statement->get(), 4, &collecting, kCollectorType, nullptr) != SQLITE_OK) {
    return fail(db.last_error());
  }
  return statement->run();
}

Status resolve_unknown_rows(const sqlite::Database& db, SessionNames& sessions, CollectedMatches& matches) {
  // Prepared at the first unknown row, so a search whose rows are all known runs no SQL here.
  std::optional<sqlite::Statement> lookup;
  for (Match& match : matches.matches) {
    if (match.role != RowRole::unknown) continue;
    if (!lookup) {
      auto prepared = db.prepare("SELECT role, session_id FROM messages WHERE rowid = ?1");
      if (!prepared) return prepared.failure();
      lookup = std::move(prepared).value();
    }
    if (Status bound = lookup->bind_int64(1, match.rowid); !bound) return bound;
    switch (lookup->step()) {
      case sqlite::Step::row:
        match.role = row_role_of(lookup->column_text(0));
        match.session = sessions.intern(lookup->column_text(1));
        break;
      case sqlite::Step::done:
        break;  // an index row without its message stays unknown: it counts for BM25 but is no hit
      case sqlite::Step::error:
        return fail(lookup->error_text());
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the next
    // row's lookup depends on this.
    if (Status reset = lookup->reset(); !reset) return reset;
  }
  return ok_status();
}

Result<std::string> index_state_of(const sqlite::Database& db) {
  auto statement = db.prepare("SELECT id, block FROM messages_fts_data WHERE id IN (1, 10) ORDER BY id");
  if (!statement) return statement.failure();
  std::string state;
  for (;;) {
    switch (statement->step()) {
      case sqlite::Step::row: {
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement->get(), 1));
        state += std::to_string(statement->column_int64(0)) + ':';
        // A zero-length blob comes back as a null pointer. The explicit length keeps zero bytes
        // inside a record from cutting it short.
        state.append(bytes != nullptr ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement->get(), 1)));
        continue;
      }
      case sqlite::Step::done: return state;
      case sqlite::Step::error: return fail(statement->error_text());
    }
  }
}

}  // namespace tk
