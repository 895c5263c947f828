#pragma once
// How the cache is written in this process: each call opens its own
// connection (outside any lock, so several calls open and prepare at once)
// and then takes the process's write lock for its transaction. Waiting on
// that lock costs nothing while another batch inserts, where meeting it in
// SQLite would poll through the busy handler; SQLite's own lock still
// orders this process against any other writer.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace tk {

// One call's connection and the statements it prepared, each once.
class WriterSession {
 public:
  explicit WriterSession(sqlite::Database db) : db_(std::move(db)) {}
  [[nodiscard]] const sqlite::Database& db() const { return db_; }
  Result<const sqlite::Statement*> statement(std::string_view sql);

 private:
  sqlite::Database db_;
  // Declared after the connection, so finalised before it closes.
  std::map<std::string, sqlite::Statement, std::less<>> statements_;
};

// Opens the cache and runs `work` under the process's write lock.
Result<std::int64_t> with_cache_writer(const std::function<Result<std::int64_t>(WriterSession&)>& work);

// Counts the writer's calls, each counted once its work has ended: what was
// read from the cache while the number stayed the same is still current
// (every write of the cache goes through the writer).
std::uint64_t cache_write_generation();

}  // namespace tk
