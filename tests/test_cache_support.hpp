/*
 * Gives each cache test a directory of its own and the means to fill and inspect a cache there.
 * SetUp points the environment at the directory, tests pass values built by write_of, session and
 * message to the cache calls, and expect_ok unwraps the results. What was stored is then read with
 * raw, column, count or dump over separate connections. These open an existing file only, so a
 * cache call has to create it first. The environment belongs to the whole process, so two such
 * tests must not overlap in one process.
 */
#pragma once
// Shared setup of the cache tests: a private XDG_DATA_HOME per test, write
// builders, and direct access to the cache file for inspection.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cache/database.hpp"
#include "cache/export_file.hpp"
#include "cache/insights.hpp"
#include "cache/search/search.hpp"
#include "cache/snapshot.hpp"
#include "cache/writes.hpp"
#include "config.hpp"
#include "records.hpp"
#include "util/sqlite.hpp"

namespace tk::testing {

// Owns one directory and deletes it with its contents on destruction. Copying is disabled because
// two owners would delete the same path.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "tk-cache-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    // Restores the owner's rights first, since a directory without them could not be emptied. The
    // error_code overloads keep the destructor from throwing.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Each test gets its own data directory (and home, so nothing falls back to
// the real one).
class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", (temp_.path() / "data").c_str(), 1);
    ::setenv("HOME", (temp_.path() / "home").c_str(), 1);
  }

  std::filesystem::path data_dir() const { return temp_.path() / "data" / config::kApplicationId; }
  std::filesystem::path db_path() const { return data_dir() / kCacheFileName; }

  // A connection of the test's own, for looking at what the commands left.
  sqlite::Database raw() const {
    // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
    auto db = sqlite::Database::open(db_path().string(), SQLITE_OPEN_READWRITE);
    EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error());
    return std::move(db).value();
  }

  // The first column of every row of a query, as text.
  std::vector<std::string> column(const std::string& sql) const {
    // Declared before the statement so that it is destroyed after it.
    sqlite::Database db = raw();
    auto statement = db.prepare(sql);
    EXPECT_TRUE(statement.ok()) << sql << ": " << (statement.ok() ? "" : statement.error());
    std::vector<std::string> out;
    if (!statement.ok()) return out;
    while (statement->step() == sqlite::Step::row) {
      out.push_back(statement->is_null(0) ? "NULL" : statement->column_string(0));
    }
    return out;
  }

  std::int64_t count(const std::string& table) const {
    return std::stoll(column("SELECT count(*) FROM " + table).at(0));
  }

  // Every row of every real table (the index's shadow tables included), in
  // storage order: equal dumps mean equal databases.
  std::string dump() const {
    sqlite::Database db = raw();
    std::string out;
    std::vector<std::string> tables;
    {
      // Virtual tables are skipped because their content is already covered by the shadow tables.
      // The inner block ends this statement before the tables are read.
      auto names = db.prepare(
          "SELECT name FROM sqlite_schema WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%' ORDER BY name");
      while (names->step() == sqlite::Step::row) tables.push_back(names->column_string(0));
    }
    for (const std::string& table : tables) {
      out += "## " + table + "\n";
      auto rows = db.prepare("SELECT * FROM \"" + table + "\"");
      while (rows->step() == sqlite::Step::row) {
        for (int c = 0; c < rows->column_count(); ++c) {
          const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(rows->get(), c));
          const int size = sqlite3_column_bytes(rows->get(), c);
          // A cell holding the text ok ends in ":111,107,|", its bytes in decimal. A NULL has size
          // 0, so no byte is read.
          out += std::to_string(rows->column_type(c)) + ":";
          for (int k = 0; k < size; ++k) out += std::to_string(blob[k]) + ",";
          out += "|";
        }
        out += "\n";
      }
    }
    return out;
  }

  TempDir temp_;
};

inline CachedMessage message(std::string id, std::int64_t index, std::string role, std::string text) {
  return CachedMessage{std::move(id), index, std::move(role), std::move(text)};
}

inline CacheSession session(std::string id, std::string title, std::string updated_at = "2024-05-01T10:00:00.000Z") {
  CacheSession s;
  s.session_id = std::move(id);
  s.agent = "codex";
  s.title = std::move(title);
  s.project = "proj";
  s.cwd = "/work/proj";
  s.started_at = "2024-05-01T09:00:00.000Z";
  s.updated_at = std::move(updated_at);
  s.message_count = 2;
  s.user_message_count = 1;
  s.code_block_count = 3;
  // Uses s.session_id because id has already been moved from.
  s.file_path = "/logs/" + s.session_id + ".jsonl";
  return s;
}

// Without a session the write only describes the state of its source.
inline CacheWrite write_of(std::string source_key, std::optional<CacheSession> s = std::nullopt,
                           std::vector<CachedMessage> messages = {}) {
  CacheWrite w;
  w.source_key = std::move(source_key);
  w.source_stamp = "f:1714557600000:42";
  w.parser_version = 2;
  w.ok = true;
  w.session = std::move(s);
  w.messages = std::move(messages);
  return w;
}

// Records the failure and then throws, which ends the test, as there is no value to return. Call
// it on the test's own thread: an exception leaving a std::thread ends the process.
template <class T>
T expect_ok(Result<T> result) {
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
  if (!result.ok()) throw std::runtime_error(result.error());
  return std::move(result).value();
}

}  // namespace tk::testing
