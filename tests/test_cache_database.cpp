// Opening the cache: location, privacy modes, schema version and rebuild,
// the index triggers, and the mend of files SQLite cannot use.

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include <sys/stat.h>

#include "test_cache_support.hpp"

namespace tk::testing {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

std::vector<std::string> corrupt_files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(std::string(kCacheFileName) + ".corrupt-", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class CacheDatabaseTest : public CacheTest {};

TEST_F(CacheDatabaseTest, CreatesMissingDirectoriesAndAnEmptySchemaOfTheCurrentVersion) {
  ASSERT_FALSE(fs::exists(temp_.path() / "data"));
  {
    auto db = expect_ok(open_db());
  }
  EXPECT_TRUE(fs::is_regular_file(db_path()));
  EXPECT_EQ(column("PRAGMA user_version"), std::vector<std::string>{std::to_string(kCacheSchemaVersion)});
  EXPECT_EQ(column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(column("SELECT name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' AND name NOT LIKE 'messages_fts_%' "
                   "ORDER BY name"),
            (std::vector<std::string>{"idx_messages_session", "idx_messages_source", "idx_session_cache_agent",
                                      "idx_session_cache_updated", "messages", "messages_ad", "messages_ai",
                                      "messages_au", "messages_fts", "session_cache", "source_state"}));
  for (const char* table : {"messages", "session_cache", "source_state"}) EXPECT_EQ(count(table), 0) << table;
}

TEST_F(CacheDatabaseTest, OwnDirectoryAndDatabaseFilesArePrivate) {
  const mode_t old_umask = ::umask(022);
  {
    auto db = expect_ok(open_db());
    // Hold the connection with a write in flight so that -wal and -shm exist.
    ASSERT_TRUE(db.exec("INSERT INTO source_state VALUES ('k', 's', 2, 1, 0, '0')").ok());
    EXPECT_EQ(mode_of(data_dir()), 0700u);
    EXPECT_EQ(mode_of(db_path()), 0600u);
    EXPECT_EQ(mode_of(db_path().string() + "-wal"), 0600u);
    EXPECT_EQ(mode_of(db_path().string() + "-shm"), 0600u);
  }
  // The parent that had to be created keeps the ordinary mode.
  EXPECT_EQ(mode_of(temp_.path() / "data"), 0755u);
  ::umask(old_umask);
}

TEST_F(CacheDatabaseTest, NarrowsAFileLeftWorldReadable) {
  { auto db = expect_ok(open_db()); }
  fs::permissions(db_path(), fs::perms(0644));
  { auto db = expect_ok(open_db()); }
  EXPECT_EQ(mode_of(db_path()), 0600u);
}

TEST_F(CacheDatabaseTest, RelativeXdgDataHomeFallsBackToHome) {
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  { auto db = expect_ok(open_db()); }
  EXPECT_TRUE(fs::is_regular_file(temp_.path() / "home" / ".local" / "share" / config::kApplicationId / kCacheFileName));
}

TEST_F(CacheDatabaseTest, DirectoryThatCannotBeCreatedFailsWithTheSystemText) {
  fs::create_directories(temp_.path() / "data");
  std::ofstream(data_dir()) << "a file where the folder should be";
  auto db = open_db();
  ASSERT_FALSE(db.ok());
  EXPECT_NE(db.error().find("Not a directory"), std::string::npos) << db.error();
}

TEST_F(CacheDatabaseTest, OtherOpenErrorsAreAnsweredAndNothingIsMovedAside) {
  fs::create_directories(db_path());  // a folder where the file should be
  auto result = cache_sessions_blocking({write_of("a", session("s1", "t"))});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "unable to open database file");
  EXPECT_TRUE(fs::is_directory(db_path()));
  EXPECT_TRUE(corrupt_files(data_dir()).empty());
}

TEST_F(CacheDatabaseTest, EarlierLayoutAtVersionZeroIsReplaced) {
  fs::create_directories(data_dir());
  {
    auto db = expect_ok(sqlite::Database::open(db_path().string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
    ASSERT_TRUE(db.exec("CREATE TABLE sessions (id TEXT); INSERT INTO sessions VALUES ('old');"
                        "CREATE VIRTUAL TABLE sessions_fts USING fts5(body);"
                        "CREATE TABLE keep_me (x);")
                    .ok());
  }
  { auto db = expect_ok(open_db()); }
  const auto tables = column("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name");
  EXPECT_EQ(std::count(tables.begin(), tables.end(), "sessions"), 0);
  EXPECT_EQ(std::count(tables.begin(), tables.end(), "sessions_fts"), 0);
  EXPECT_EQ(std::count(tables.begin(), tables.end(), "messages_fts"), 1);
  EXPECT_EQ(std::count(tables.begin(), tables.end(), "keep_me"), 1);  // only the listed tables are dropped
  EXPECT_EQ(column("PRAGMA user_version"), std::vector<std::string>{std::to_string(kCacheSchemaVersion)});
}

TEST_F(CacheDatabaseTest, OtherVersionLosesItsContentAndTheCurrentOneKeepsIt) {
  ASSERT_EQ(expect_ok(cache_sessions_blocking({write_of("a", session("s1", "Title"))})), 1);
  const std::string before = dump();
  { auto db = expect_ok(open_db()); }
  EXPECT_EQ(dump(), before);  // a current cache is left exactly as it is

  ASSERT_TRUE(raw().exec("PRAGMA user_version = " + std::to_string(kCacheSchemaVersion + 1)).ok());
  { auto db = expect_ok(open_db()); }
  EXPECT_EQ(column("PRAGMA user_version"), std::vector<std::string>{std::to_string(kCacheSchemaVersion)});
  EXPECT_EQ(count("session_cache"), 0);
  EXPECT_EQ(count("source_state"), 0);
  EXPECT_EQ(count("messages"), 0);
}

TEST_F(CacheDatabaseTest, IndexFollowsInsertsUpdatesAndDeletes) {
  auto db = expect_ok(open_db());
  ASSERT_TRUE(db.exec("INSERT INTO messages (source_key, session_id, message_id, message_index, role, text) VALUES "
                      "('k', 's', 'm0', 0, 'user', 'alpha bravo'), ('k', 's', 'm1', 1, 'user', 'charlie delta');"
                      "UPDATE messages SET text = 'echo foxtrot' WHERE message_id = 'm0';"
                      "DELETE FROM messages WHERE message_id = 'm1';")
                  .ok());
  const auto matches = [&](const char* query) {
    auto statement = expect_ok(db.prepare("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH ?1"));
    EXPECT_TRUE(statement.bind_text(1, query).ok());
    EXPECT_EQ(statement.step(), sqlite::Step::row);
    return statement.column_int64(0);
  };
  EXPECT_EQ(matches("alpha"), 0);
  EXPECT_EQ(matches("charlie"), 0);
  EXPECT_EQ(matches("echo"), 1);
  EXPECT_TRUE(db.exec("INSERT INTO messages_fts(messages_fts, rank) VALUES ('integrity-check', 1)").ok());
}

TEST_F(CacheDatabaseTest, FileOfRandomBytesIsMovedAsideAndReplaced) {
  fs::create_directories(data_dir());
  std::string garbage(64 * 1024, '\0');
  std::mt19937 random(7);
  for (char& c : garbage) c = static_cast<char>(random());
  std::ofstream(db_path(), std::ios::binary) << garbage;

  ASSERT_EQ(expect_ok(cache_sessions_blocking({write_of("a", session("s1", "Fresh"))})), 1);
  const auto aside = corrupt_files(data_dir());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(fs::file_size(data_dir() / aside[0]), garbage.size());  // kept, not deleted
  EXPECT_EQ(count("session_cache"), 1);
}

TEST_F(CacheDatabaseTest, TruncatedDatabaseIsMovedAsideAndReplaced) {
  std::vector<CacheWrite> writes;
  for (int i = 0; i < 200; ++i) {
    writes.push_back(write_of("k" + std::to_string(i), session("s" + std::to_string(i), "title"),
                              {message("m0", 0, "user", std::string(2000, 'a' + i % 26))}));
  }
  ASSERT_GT(expect_ok(cache_sessions_blocking(writes)), 0);
  { auto db = raw(); ASSERT_TRUE(db.exec("PRAGMA wal_checkpoint(TRUNCATE)").ok()); }
  const auto size = fs::file_size(db_path());
  fs::resize_file(db_path(), size / 2);

  auto snapshot = expect_ok(load_cache_snapshot_blocking());
  EXPECT_TRUE(snapshot.summaries.empty());
  EXPECT_EQ(corrupt_files(data_dir()).size(), 1u);
  ASSERT_EQ(expect_ok(cache_sessions_blocking({write_of("a", session("s1", "Fresh"))})), 1);
  EXPECT_EQ(corrupt_files(data_dir()).size(), 1u);  // the fresh cache is not moved again
}

TEST_F(CacheDatabaseTest, BadFileWithALogBesideItStillMends) {
  fs::create_directories(data_dir());
  std::ofstream(db_path(), std::ios::binary) << std::string(8192, 'x');
  std::ofstream(db_path().string() + "-wal", std::ios::binary) << std::string(100, 'y');
  ASSERT_EQ(expect_ok(cache_sessions_blocking({write_of("a", session("s1", "Fresh"))})), 1);
  EXPECT_FALSE(corrupt_files(data_dir()).empty());
  EXPECT_EQ(column("SELECT session_id FROM session_cache"), std::vector<std::string>{"s1"});
}

}  // namespace
}  // namespace tk::testing
