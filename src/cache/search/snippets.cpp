#include "cache/search/snippets.hpp"

#include "cache/search/query.hpp"
#include "util/sqlite.hpp"

namespace tk {

Result<std::unordered_map<std::int64_t, std::string>> make_snippets(const std::string& fts_query,
                                                                     const std::vector<SnippetSource>& rows) {
  std::unordered_map<std::int64_t, std::string> snippets;
  if (rows.empty()) return snippets;
  auto db = sqlite::Database::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!db) return db.failure();
  if (Status made = db->exec("CREATE VIRTUAL TABLE winners USING fts5(text, tokenize='unicode61 remove_diacritics 2');"
                             "BEGIN");
      !made) {
    return made.failure();
  }
  auto insert = db->prepare("INSERT INTO winners(rowid, text) VALUES (?1, ?2)");
  if (!insert) return insert.failure();
  for (const SnippetSource& row : rows) {
    if (Status bound = insert->bind_int64(1, row.rowid); !bound) return bound.failure();
    if (Status bound = insert->bind_text(2, row.text); !bound) return bound.failure();
    if (Status done = insert->run(); !done) return done.failure();
    if (Status reset = insert->reset(); !reset) return reset.failure();
  }
  if (Status done = db->exec("COMMIT"); !done) return done.failure();

  auto select = db->prepare(
      "SELECT rowid, snippet(winners, 0, ?2, ?3, '\xE2\x80\xA6', 48) FROM winners WHERE winners MATCH ?1");
  if (!select) return select.failure();
  for (Status bound : {select->bind_text(1, fts_query), select->bind_text(2, kMatchStart),
                       select->bind_text(3, kMatchEnd)}) {
    if (!bound) return bound.failure();
  }
  for (;;) {
    switch (select->step()) {
      case sqlite::Step::row:
        snippets.emplace(select->column_int64(0), select->column_string(1));
        continue;
      case sqlite::Step::done: return snippets;
      case sqlite::Step::error: return fail(select->error_text());
    }
  }
}

}  // namespace tk
