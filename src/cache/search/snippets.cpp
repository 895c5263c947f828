/*
 * Cuts highlighted passages by copying the given rows into a private in-memory FTS5 table and
 * running the query's MATCH there. make_snippets takes an idle index from a process-wide pool or
 * builds one, snippets_with fills and queries it, and the index goes back only after a successful
 * search. The pool's mutex guards just the list of idle indexes: one in use belongs to a single
 * caller through its unique_ptr.
 */
#include "cache/search/snippets.hpp"

#include <memory>
#include <mutex>
#include <optional>

#include "cache/search/query.hpp"
#include "util/sqlite.hpp"

namespace tk {

namespace {

// An in-memory index for the winners' texts with its statements. Creating
// one (FTS5's shadow tables and their schema) costs more than filling and
// querying it, so they are kept for the next search and emptied before use.
struct SnippetIndex {
  // Declared before the statements so that it is destroyed after them: they are finalized while
  // their connection is still open.
  sqlite::Database db;
  sqlite::Statement insert;
  sqlite::Statement select;
  int uses = 0;
};

// Past this many searches an index is built afresh, so that the segments
// its deletes leave behind never grow.
constexpr int kUsesPerIndex = 500;
// Bounds the idle indexes, not those in use: with 16 already waiting, the next one given back is
// destroyed.
constexpr std::size_t kKeptIndexes = 16;

Result<std::unique_ptr<SnippetIndex>> new_index() {
  // Each open of ":memory:" makes a separate database. NOMUTEX drops SQLite's own locking, so an
  // index must never be used by two threads at once.
  auto db = sqlite::Database::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!db) return db.failure();
  if (Status made = db->exec("CREATE VIRTUAL TABLE winners USING fts5(text, tokenize='unicode61 remove_diacritics 2')");
      !made) {
    return made.failure();
  }
  auto insert = db->prepare("INSERT INTO winners(rowid, text) VALUES (?1, ?2)");
  if (!insert) return insert.failure();
  // ?2 and ?3 are the marks around a match, the escaped bytes are a UTF-8 ellipsis for cut text,
  // and 48 is the most tokens a snippet holds.
  auto select =
      db->prepare("SELECT rowid, snippet(winners, 0, ?2, ?3, '\xE2\x80\xA6', 48) FROM winners WHERE winners MATCH ?1");
  if (!select) return select.failure();
  auto index = std::make_unique<SnippetIndex>();
  index->db = std::move(db).value();
  index->insert = std::move(insert).value();
  index->select = std::move(select).value();
  return index;
}

class SnippetIndexes {
 public:
  static SnippetIndexes& instance() {
    static SnippetIndexes indexes;
    return indexes;
  }
  Result<std::unique_ptr<SnippetIndex>> take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        auto index = std::move(idle_.back());
        idle_.pop_back();
        return index;
      }
    }
    return new_index();
  }
  void give_back(std::unique_ptr<SnippetIndex> index) {
    // The 500th use ends an index, as does a failed delete. Emptying happens before the lock is
    // taken, so other searches don't wait for it.
    if (++index->uses >= kUsesPerIndex || !index->db.exec("DELETE FROM winners")) return;
    std::lock_guard lock(mutex_);
    if (idle_.size() < kKeptIndexes) idle_.push_back(std::move(index));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<SnippetIndex>> idle_;
};

Result<std::unordered_map<std::int64_t, std::string>> snippets_with(SnippetIndex& index, const std::string& fts_query,
                                                                    const std::vector<SnippetSource>& rows) {
  std::unordered_map<std::int64_t, std::string> snippets;
  // One transaction spans all the inserts. An early return below, for instance on a repeated
  // rowid, leaves it open.
  if (Status begun = index.db.exec("BEGIN"); !begun) return begun.failure();
  for (const SnippetSource& row : rows) {
    if (Status bound = index.insert.bind_int64(1, row.rowid); !bound) return bound.failure();
    if (Status bound = index.insert.bind_text(2, row.text); !bound) return bound.failure();
    if (Status done = index.insert.run(); !done) return done.failure();
    if (Status reset = index.insert.reset(); !reset) return reset.failure();
  }
  if (Status done = index.db.exec("COMMIT"); !done) return done.failure();

  const sqlite::Statement& select = index.select;
  for (Status bound : {select.bind_text(1, fts_query), select.bind_text(2, kMatchStart),
                       select.bind_text(3, kMatchEnd)}) {
    if (!bound) return bound.failure();
  }
  for (;;) {
    switch (select.step()) {
      case sqlite::Step::row:
        // Only rows that match get an entry, so the map can be smaller than `rows`.
        snippets.emplace(select.column_int64(0), select.column_string(1));
        continue;
      case sqlite::Step::done:
        if (Status reset = select.reset(); !reset) return reset.failure();
        return snippets;
      case sqlite::Step::error: {
        // Copied before the reset, while the statement's error is still the current one.
        std::string error = select.error_text();
        (void)select.reset();
        return fail(error);
      }
    }
  }
}

}  // namespace

Result<std::unordered_map<std::int64_t, std::string>> make_snippets(const std::string& fts_query,
                                                                     const std::vector<SnippetSource>& rows) {
  if (rows.empty()) return std::unordered_map<std::int64_t, std::string>{};
  auto index = SnippetIndexes::instance().take();
  if (!index) return index.failure();
  auto snippets = snippets_with(**index, fts_query, rows);
  // An index left inside a transaction by a failure is not used again.
  if (snippets && sqlite3_get_autocommit((*index)->db.get())) {
    SnippetIndexes::instance().give_back(std::move(index).value());
  }
  return snippets;
}

}  // namespace tk
