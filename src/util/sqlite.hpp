#pragma once
// Owning handles around sqlite3 connections and statements. Each closes or
// finalizes its handle exactly once; errors come back as values carrying
// SQLite's own description of the failure (plainer for a full disk and an
// unwritable file), and every failure is noted in the connection's health.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.hpp"

namespace tk::sqlite {

namespace detail {
struct CloseDatabase {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};
}  // namespace detail

// The description SQLite gives for a result code, without a connection.
inline std::string describe(int code) { return sqlite3_errstr(code); }

// SQLite's description of the failure `code` that just happened on `db`,
// said plainly where SQLite's own words mislead: a full disk (SQLITE_FULL, or
// an I/O error from ENOSPC, which SQLite calls "disk I/O error") is named as
// such, and a write refused because the database or one of its side files
// cannot be written names the file to fix.
std::string failure_text(sqlite3* db, int code);

// A "file:" URI SQLite reads as exactly `path` (every byte outside the
// unreserved ones escaped), with `query` (for example "mode=ro&immutable=1")
// after it; open it with SQLITE_OPEN_URI.
std::string file_uri(std::string_view path, std::string_view query);

inline bool is_bad_file(int code) {
  const int primary = code & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// What the failures on one connection said about its file, shared by the
// connection and its statements. Its action runs once all of them are gone
// and the file is closed.
class FileHealth {
 public:
  FileHealth() = default;
  FileHealth(const FileHealth&) = delete;
  FileHealth& operator=(const FileHealth&) = delete;
  ~FileHealth() {
    if (bad_file_ && on_bad_file_) on_bad_file_();
  }

  void note(int code) { bad_file_ = bad_file_ || is_bad_file(code); }
  [[nodiscard]] bool bad_file() const { return bad_file_; }
  void on_bad_file(std::function<void()> action) { on_bad_file_ = std::move(action); }

 private:
  bool bad_file_ = false;  // SQLITE_CORRUPT or SQLITE_NOTADB was met
  std::function<void()> on_bad_file_;
};

class Statement;

class Database {
 public:
  Database() = default;

  // Opens `path` with exactly `flags` (for example SQLITE_OPEN_READONLY).
  // On failure the text is SQLite's description of the error.
  static Result<Database> open(const std::string& path, int flags) {
    sqlite3* raw = nullptr;
    const int code = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    Database db(raw);  // owns the handle even when opening failed
    db.health_->note(code);
    if (code != SQLITE_OK) {
      return fail(raw != nullptr ? std::string(sqlite3_errmsg(raw)) : describe(code));
    }
    return db;
  }

  [[nodiscard]] bool is_open() const { return handle_ != nullptr; }
  [[nodiscard]] sqlite3* get() const { return handle_.get(); }

  // Milliseconds a statement waits on a lock before failing with "database is locked".
  bool set_busy_timeout(int milliseconds) const {
    return sqlite3_busy_timeout(handle_.get(), milliseconds) == SQLITE_OK;
  }

  [[nodiscard]] std::string last_error() const {
    return failure_text(handle_.get(), sqlite3_extended_errcode(handle_.get()));
  }

  // Runs one or more statements that produce no rows of interest.
  [[nodiscard]] Status exec(const std::string& sql) const {
    const int code = sqlite3_exec(handle_.get(), sql.c_str(), nullptr, nullptr, nullptr);
    if (code == SQLITE_OK) return ok_status();
    health_->note(code);
    return fail(failure_text(handle_.get(), code));
  }

  // Runs `action` once this connection and its statements are gone, when one
  // of its calls found the file corrupt or not a database.
  void on_bad_file(std::function<void()> action) { health_->on_bad_file(std::move(action)); }
  [[nodiscard]] bool found_bad_file() const { return health_->bad_file(); }

  [[nodiscard]] Result<Statement> prepare(std::string_view sql) const;

  [[nodiscard]] std::int64_t changes() const { return sqlite3_changes64(handle_.get()); }
  [[nodiscard]] std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(handle_.get()); }

 private:
  explicit Database(sqlite3* raw) : handle_(raw) {}
  // Declared first, released last: its action runs after the close.
  std::shared_ptr<FileHealth> health_ = std::make_shared<FileHealth>();
  std::unique_ptr<sqlite3, detail::CloseDatabase> handle_;
};

enum class Step { row, done, error };

class Statement {
 public:
  Statement() = default;

  [[nodiscard]] sqlite3_stmt* get() const { return handle_.get(); }

  // Binding: index is 1-based as in "?1". Failures carry SQLite's description.
  [[nodiscard]] Status bind_text(int index, std::string_view value) const {
    return check(sqlite3_bind_text64(handle_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  }
  [[nodiscard]] Status bind_int64(int index, std::int64_t value) const {
    return check(sqlite3_bind_int64(handle_.get(), index, value));
  }
  [[nodiscard]] Status bind_double(int index, double value) const {
    return check(sqlite3_bind_double(handle_.get(), index, value));
  }
  [[nodiscard]] Status bind_null(int index) const { return check(sqlite3_bind_null(handle_.get(), index)); }

  // One step; after Step::error, error_text() describes the failure.
  Step step() const {
    const int code = sqlite3_step(handle_.get());
    if (code == SQLITE_ROW) return Step::row;
    if (code == SQLITE_DONE) return Step::done;
    if (health_) health_->note(code);
    return Step::error;
  }

  // Steps a statement that returns no rows (or whose rows are not wanted).
  [[nodiscard]] Status run() const {
    for (;;) {
      switch (step()) {
        case Step::row: continue;
        case Step::done: return ok_status();
        case Step::error: return fail(error_text());
      }
    }
  }

  [[nodiscard]] Status reset() const {
    const int code = sqlite3_reset(handle_.get());
    sqlite3_clear_bindings(handle_.get());
    return check(code);
  }

  [[nodiscard]] std::string error_text() const {
    sqlite3* db = sqlite3_db_handle(handle_.get());
    return failure_text(db, sqlite3_extended_errcode(db));
  }

  // Column access for the current row (0-based).
  [[nodiscard]] int column_count() const { return sqlite3_column_count(handle_.get()); }
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  [[nodiscard]] int column_type(int column) const { return sqlite3_column_type(handle_.get(), column); }
  [[nodiscard]] bool is_null(int column) const { return column_type(column) == SQLITE_NULL; }
  [[nodiscard]] std::int64_t column_int64(int column) const { return sqlite3_column_int64(handle_.get(), column); }
  [[nodiscard]] double column_double(int column) const { return sqlite3_column_double(handle_.get(), column); }
  // Valid until the next step, reset or conversion of the same column.
  [[nodiscard]] std::string_view column_text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(handle_.get(), column));
    const int size = sqlite3_column_bytes(handle_.get(), column);
    return data != nullptr ? std::string_view(data, static_cast<std::size_t>(size)) : std::string_view();
  }
  [[nodiscard]] std::string column_string(int column) const { return std::string(column_text(column)); }

  // Typed reads that refuse a value of another storage class.
  [[nodiscard]] std::optional<std::string_view> text_if(int column) const {
    if (column_type(column) != SQLITE_TEXT) return std::nullopt;
    return column_text(column);
  }
  [[nodiscard]] std::optional<std::int64_t> int64_if(int column) const {
    if (column_type(column) != SQLITE_INTEGER) return std::nullopt;
    return column_int64(column);
  }

 private:
  friend class Database;
  Statement(sqlite3_stmt* raw, std::shared_ptr<FileHealth> health) : health_(std::move(health)), handle_(raw) {}

  [[nodiscard]] Status check(int code) const {
    if (code == SQLITE_OK) return ok_status();
    if (health_) health_->note(code);
    return fail(error_text());
  }

  // Declared first, released last: the statement is finalized before the
  // connection's action can run.
  std::shared_ptr<FileHealth> health_;
  std::unique_ptr<sqlite3_stmt, detail::FinalizeStatement> handle_;
};

inline Result<Statement> Database::prepare(std::string_view sql) const {
  sqlite3_stmt* raw = nullptr;
  const int code = sqlite3_prepare_v2(handle_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  Statement stmt(raw, health_);
  if (code != SQLITE_OK) {
    health_->note(code);
    return fail(failure_text(handle_.get(), code));
  }
  if (raw == nullptr) return fail("not an SQL statement");  // empty text or only a comment
  return stmt;
}

// The first column of the first row a query answers as an integer, or 0 when
// it answers no row.
inline Result<std::int64_t> first_integer(const Database& db, std::string_view sql) {
  auto statement = db.prepare(sql);
  if (!statement) return statement.failure();
  switch (statement->step()) {
    case Step::row: return statement->column_int64(0);
    case Step::done: return std::int64_t{0};
    case Step::error: break;
  }
  return fail(statement->error_text());
}

}  // namespace tk::sqlite
