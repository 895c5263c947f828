// Opening the cache: location, privacy modes, schema version and rebuild,
// the index triggers, and the mend of files SQLite cannot use.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <random>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_cache_support.hpp"

namespace tk::testing {
namespace {

namespace fs = std::filesystem;

// The permission bits alone, without the file type. A failed stat fails the test and gives 0,
// because the struct starts zeroed.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Names of the files moved aside, found by their prefix and sorted. The folder must exist, since
// the iterator throws otherwise.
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

TEST_F(CacheDatabaseTest, CreatesMissingDirectoriesAndAnEmptyCurrentSchema) {
  // The parent folder must be missing too, so that opening has to create the whole path.
  ASSERT_FALSE(fs::exists(temp_.path() / "data"));
  {
    auto db = expect_ok(open_db());
  }
  EXPECT_TRUE(fs::is_regular_file(db_path()));
  EXPECT_EQ(column("PRAGMA user_version"), std::vector<std::string>{std::to_string(kCacheSchemaVersion)});
  EXPECT_EQ(column("PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  // In LIKE an underscore stands for one character, so the second pattern needs at least one
  // character after "messages_fts". It hides the tables FTS5 makes for itself and leaves
  // messages_fts in the list.
  EXPECT_EQ(column("SELECT name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' AND name NOT LIKE 'messages_fts_%' "
                   "ORDER BY name"),
            (std::vector<std::string>{"activity", "idx_activity_session", "idx_activity_source",
                                      "idx_messages_failed", "idx_messages_session", "idx_messages_source",
                                      "idx_messages_tool", "idx_session_cache_agent",
                                      "idx_session_cache_agent_session", "idx_session_cache_parent",
                                      "idx_session_cache_removed", "idx_session_cache_updated", "idx_usage_dedupe", "idx_usage_session", "idx_usage_source",
                                      "index_backlog", "messages", "messages_ad", "messages_ai", "messages_au", "messages_fts", "session_alias",
                                      "session_cache", "source_state", "usage"}));
  for (const char* table : {"messages", "session_cache", "source_state", "usage", "activity"}) {
    EXPECT_EQ(count(table), 0) << table;
  }
}

TEST_F(CacheDatabaseTest, OwnDirectoryAndDatabaseFilesArePrivate) {
  // A fixed umask makes the parent's mode predictable: 0777 without 022 is 0755. It belongs to the
  // whole process, so the old one is put back at the end.
  const mode_t old_umask = ::umask(022);
  {
    auto db = expect_ok(open_db());
    // Hold the connection with a write in flight so that -wal and -shm exist.
    ASSERT_TRUE(db.exec("INSERT INTO source_state VALUES ('k', 's', 2, 1, 0, '0')").ok());
    // These modes are narrower than the umask alone would give, so the cache has to set them
    // itself. The log and shared memory need it too, as they hold or describe the same content.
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
  // Stands for a cache made with wider rights: opening it again must narrow a file that exists,
  // not just one it creates.
  fs::permissions(db_path(), fs::perms(0644));
  { auto db = expect_ok(open_db()); }
  EXPECT_EQ(mode_of(db_path()), 0600u);
}

TEST_F(CacheDatabaseTest, RelativeXdgDataHomeFallsBackToHome) {
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  { auto db = expect_ok(open_db()); }
  // Taken as it stands, a relative value would put the cache wherever the program was started. It
  // is ignored, and the default below the home is used.
  EXPECT_TRUE(fs::is_regular_file(temp_.path() / "home" / ".local" / "share" / config::kApplicationId / kCacheFileName));
}

TEST_F(CacheDatabaseTest, DirectoryThatCannotBeCreatedFailsWithTheSystemText) {
  fs::create_directories(temp_.path() / "data");
  // A regular file takes the place of the folder, so creating it fails. The answer must carry the
  // system's own reason.
  std::ofstream(data_dir()) << "a file where the folder should be";
  auto db = open_db();
  ASSERT_FALSE(db.ok());
  EXPECT_NE(db.error().find("Not a directory"), std::string::npos) << db.error();
}

TEST_F(CacheDatabaseTest, OtherOpenErrorsAreAnsweredAndNothingIsMovedAside) {
  // A path SQLite cannot open is not a damaged database. Moving it aside would touch something
  // that may not be a cache at all, so the error goes back to the caller and the folder stays.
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
    // Opened through SQLite directly, without the cache's own setup, so the version stays at 0,
    // the value of a new database.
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
  // Opening must not write to a cache of the current version; comparing whole dumps would show a
  // changed row.
  EXPECT_EQ(dump(), before);  // a current cache is left exactly as it is

  // One above the version this code knows, as a newer program would leave it. There are no steps
  // back from it, so the content is dropped and the current schema made anew.
  ASSERT_TRUE(raw().exec("PRAGMA user_version = " + std::to_string(kCacheSchemaVersion + 1)).ok());
  { auto db = expect_ok(open_db()); }
  EXPECT_EQ(column("PRAGMA user_version"), std::vector<std::string>{std::to_string(kCacheSchemaVersion)});
  EXPECT_EQ(count("session_cache"), 0);
  EXPECT_EQ(count("source_state"), 0);
  EXPECT_EQ(count("messages"), 0);
}

TEST_F(CacheDatabaseTest, IndexFollowsInsertsUpdatesAndDeletes) {
  auto db = expect_ok(open_db());
  // One statement of each kind, so the three triggers on messages all run: m0 is inserted and
  // changed, m1 inserted and deleted.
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
  // The update must take the old words out as well as put the new ones in: "alpha" finds nothing
  // and "echo" one row. "charlie" went with the deleted m1.
  EXPECT_EQ(matches("alpha"), 0);
  EXPECT_EQ(matches("charlie"), 0);
  EXPECT_EQ(matches("echo"), 1);
  // With the rank set to 1, FTS5 also compares the index with the table it was built from, so an
  // entry left behind by a trigger fails here even if no query above would meet it.
  EXPECT_TRUE(db.exec("INSERT INTO messages_fts(messages_fts, rank) VALUES ('integrity-check', 1)").ok());
}

TEST_F(CacheDatabaseTest, FileOfRandomBytesIsMovedAsideAndReplaced) {
  fs::create_directories(data_dir());
  std::string garbage(64 * 1024, '\0');
  // The fixed seed gives the same bytes on each run.
  std::mt19937 random(7);
  for (char& c : garbage) c = static_cast<char>(random());
  std::ofstream(db_path(), std::ios::binary) << garbage;

  // The damage is met and mended within this one call: the caller gets its session stored and no
  // error.
  ASSERT_EQ(expect_ok(cache_sessions_blocking({write_of("a", session("s1", "Fresh"))})), 1);
  const auto aside = corrupt_files(data_dir());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(fs::file_size(data_dir() / aside[0]), garbage.size());  // kept, not deleted
  EXPECT_EQ(count("session_cache"), 1);
}

TEST_F(CacheDatabaseTest, TruncatedDatabaseIsMovedAsideAndReplaced) {
  std::vector<CacheWrite> writes;
  // 200 texts of 2000 characters are at least 400,000 bytes, so the database spans many pages and
  // cutting it in half loses real content.
  for (int i = 0; i < 200; ++i) {
    writes.push_back(write_of("k" + std::to_string(i), session("s" + std::to_string(i), "title"),
                              {message("m0", 0, "user", std::string(2000, 'a' + i % 26))}));
  }
  ASSERT_GT(expect_ok(cache_sessions_blocking(writes)), 0);
  { auto db = raw(); ASSERT_TRUE(db.exec("PRAGMA wal_checkpoint(TRUNCATE)").ok()); }
  // The checkpoint above moved the content out of the log into the main file. Without it the size
  // could be small, and the log could still hold the pages that are cut off.
  const auto size = fs::file_size(db_path());
  fs::resize_file(db_path(), size / 2);

  // Here a read meets the damage, and it answers with an empty cache instead of an error.
  auto snapshot = expect_ok(load_cache_snapshot_blocking());
  EXPECT_TRUE(snapshot.summaries.empty());
  EXPECT_EQ(corrupt_files(data_dir()).size(), 1u);
  ASSERT_EQ(expect_ok(cache_sessions_blocking({write_of("a", session("s1", "Fresh"))})), 1);
  EXPECT_EQ(corrupt_files(data_dir()).size(), 1u);  // the fresh cache is not moved again
}

TEST_F(CacheDatabaseTest, BadFileWithALogBesideItStillMends) {
  fs::create_directories(data_dir());
  std::ofstream(db_path(), std::ios::binary) << std::string(8192, 'x');
  // A log that does not belong to the database, too short to be of use. It must not keep the fresh
  // cache from working.
  std::ofstream(db_path().string() + "-wal", std::ios::binary) << std::string(100, 'y');
  ASSERT_EQ(expect_ok(cache_sessions_blocking({write_of("a", session("s1", "Fresh"))})), 1);
  EXPECT_FALSE(corrupt_files(data_dir()).empty());
  EXPECT_EQ(column("SELECT session_id FROM session_cache"), std::vector<std::string>{"s1"});
}

// Damage that opening cannot see (a page of the index or of a table index
// overwritten) used to fail every later call until the user deleted the
// file. The call that meets it answers the error, the file is moved aside
// when its connection closes, and the next call works on a fresh cache;
// only the newest copy stays.
TEST_F(CacheDatabaseTest, DamageMetByAnyCallMovesTheCacheAside) {
  // Changes blocks of the search index through plain SQL. The database pages stay valid, so
  // opening sees nothing and the damage shows once FTS5 reads those blocks.
  const auto overwrite_index_leaves = [&] {
    ASSERT_TRUE(raw().exec("UPDATE messages_fts_data SET block = x'ffffffffffffffff' WHERE id > 10").ok());
  };
  const auto overwrite_page_of_source_index = [&] {
    // The page must be in the main file, as a version of it in the log would be read in place of
    // the damaged one.
    ASSERT_TRUE(raw().exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
    const auto page = std::stoll(column("SELECT rootpage FROM sqlite_schema WHERE name = 'idx_messages_source'").at(0));
    const auto size = std::stoll(column("PRAGMA page_size").at(0));
    std::fstream file(db_path(), std::ios::in | std::ios::out | std::ios::binary);
    // SQLite counts pages from 1, so page 3 of 4096 bytes starts at byte 8192. The file is opened
    // for reading and writing so that the rest of it is kept.
    file.seekp((page - 1) * size);
    file << std::string(static_cast<std::size_t>(size), '\xff');
  };
  // The calls return different result types. A generic lambda brings them down to one error text,
  // so one table can hold them all.
  const auto error_of = [](const auto& result) { return result.ok() ? std::string() : result.error(); };
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::function<std::string()> call;  // the error text, or "" when it succeeded
  };
  const Case cases[] = {
      {"search", overwrite_index_leaves, [&] { return error_of(search_messages_blocking("alpha", std::nullopt)); }},
      {"write", overwrite_page_of_source_index,
       [&] { return error_of(cache_sessions_blocking({write_of("a", session("s1", "beta"))})); }},
      {"prune", overwrite_page_of_source_index, [&] { return error_of(prune_cache_blocking({})); }},
  };
  // The cases share one data folder, so each leaves another damaged file. The count at the end of
  // a round stays at 1 only if the previous one was removed.
  for (const Case& c : cases) {
    // Fills the cache with a word to find. The empty search after the damage then shows a fresh
    // cache and not a query that had nothing to match.
    ASSERT_GT(expect_ok(cache_sessions_blocking({write_of("a", session("s1", "alpha title"),
                                                          {message("m0", 0, "user", "alpha bravo")})})),
              0);
    c.damage();
    // The call that meets the damage reports it and does not try again. The connection has closed
    // by the time it returns, so the search below already works on the new file.
    EXPECT_EQ(c.call(), "database disk image is malformed") << c.name;

    EXPECT_TRUE(expect_ok(search_messages_blocking("alpha", std::nullopt)).empty()) << c.name;
    ASSERT_EQ(expect_ok(cache_sessions_blocking({write_of("a", session("s1", "alpha again"))})), 1) << c.name;
    EXPECT_EQ(expect_ok(search_messages_blocking("again", std::nullopt)).size(), 1u) << c.name;
    EXPECT_EQ(column("PRAGMA integrity_check"), std::vector<std::string>{"ok"}) << c.name;
    EXPECT_EQ(corrupt_files(data_dir()).size(), 1u) << c.name;  // the newest copy only
  }
}

TEST_F(CacheDatabaseTest, AWiderExistingFolderIsNarrowed) {
  fs::create_directories(data_dir());
  fs::permissions(data_dir(), fs::perms(0755));
  { auto db = expect_ok(open_db()); }
  EXPECT_EQ(mode_of(data_dir()), 0700u);
}

// Serves as both user and group id. It is not 0, so the permission bits count for a process that
// runs under it.
constexpr uid_t kOrdinaryUser = 65534;

// Permission bits mean nothing to root: under root, `dir` and everything in
// it are given to an ordinary user, and `as_ordinary_user` runs its body in
// a child that has given up root. The body answers "" or what failed.
void hand_over(const fs::path& dir) {
  // Without root the files already belong to the user running the tests, and giving them away
  // would not be allowed.
  if (::geteuid() != 0) return;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    ::lchown(entry.path().c_str(), kOrdinaryUser, kOrdinaryUser);
  }
  ::lchown(dir.c_str(), kOrdinaryUser, kOrdinaryUser);
}

// Runs the body where permission bits apply. As an ordinary user it runs in this process; as root
// it runs in a child, because giving up root cannot be undone for the tests that follow.
void as_ordinary_user(const std::function<std::string()>& body) {
  if (::geteuid() != 0) {
    EXPECT_EQ(body(), "");
    return;
  }
  // A failed check inside the child would not reach this process, so the body returns its failure
  // as text and the pipe carries it here.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_ends[0]);
    // The group must change first: once the user id is no longer root's, setgid is refused.
    const bool left_root = ::setgid(kOrdinaryUser) == 0 && ::setuid(kOrdinaryUser) == 0;
    const std::string failure = left_root ? body() : "cannot leave root";
    const bool written = ::write(pipe_ends[1], failure.data(), failure.size()) == static_cast<ssize_t>(failure.size());
    ::_exit(written ? 0 : 2);
  }
  ::close(pipe_ends[1]);
  // The parent has closed its writing end by now. If it were still open, the loop below would wait
  // for an end of input that does not come.
  std::string failure;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) failure.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child that crashed sends no text, which looks like success. The exit status tells the two
  // apart, and also shows an incomplete write.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(failure, "");
}

// Opens the cache at the path, writes one row and closes it again, giving "" or the error text. OR
// REPLACE lets a test call it twice with the same key.
std::string insert_source(const std::string& path) {
  auto db = open_db_file(path);
  if (!db) return db.error();
  auto done = db->exec("INSERT OR REPLACE INTO source_state VALUES ('k', 's', 2, 1, 0, '0')");
  return done ? "" : done.error();
}

// SQLite leaves a read-only "-shm" behind when the database was read-only
// once, and then refuses every write even after the database is writable
// again. The cache mends the modes of its own files.
TEST_F(CacheDatabaseTest, AReadOnlySharedMemoryFileLeftBehindIsMended) {
  // The folder must exist before it is handed over, as the child needs to own it to create the
  // database in it.
  fs::create_directories(data_dir());
  hand_over(temp_.path());
  const std::string path = db_path().string();
  as_ordinary_user([&]() -> std::string {
    if (auto failed = insert_source(path); !failed.empty()) return "first write: " + failed;
    ::chmod(path.c_str(), 0400);
    {
      // A run that met the read-only file: its read leaves a -shm of that mode.
      auto reader = sqlite::Database::open(path, SQLITE_OPEN_READWRITE);
      // SQLite falls back to reading when a file cannot be written, so the open succeeds despite
      // the flag. The query below is what makes it create the shared memory, with the mode of the
      // database.
      if (!reader) return reader.error();
      auto read = reader->prepare("SELECT count(*) FROM source_state");
      if (!read || read->step() != sqlite::Step::row) return "cannot read the read-only cache";
    }
    ::chmod(path.c_str(), 0600);
    // Makes sure the awkward state was really reached. Without a -shm lacking its write bit, the
    // last write would succeed anyway and show nothing.
    struct stat shm {};
    if (::stat((path + "-shm").c_str(), &shm) != 0 || (shm.st_mode & 0200) != 0) return "no read-only -shm was left";
    if (auto failed = insert_source(path); !failed.empty()) return "write after the mode was fixed: " + failed;
    return "";
  });
}

// One it cannot mend (left by a run under another user) is named.
TEST_F(CacheDatabaseTest, AnUnwritableFileOfAnotherUserIsNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave a file of another user";
  { auto db = expect_ok(open_db()); }
  const std::string path = db_path().string();
  // The order matters: the database goes to the ordinary user first, and the shared-memory file is
  // made afterwards, so it still belongs to root.
  hand_over(temp_.path());
  // A run under root left a shared-memory file only root can write.
  std::ofstream(path + "-shm") << std::string(32768, '\0');
  ::chmod((path + "-shm").c_str(), 0644);
  as_ordinary_user([&]() -> std::string {
    // The child can read the file but neither write it nor change its mode, so the mend that works
    // on the user's own files fails here.
    const std::string error = insert_source(path);
    const std::string hint = "(this user cannot write " + path + "-shm; make it writable or remove it)";
    // Looks for the hint inside the message, as other error text may stand before it. The path
    // must be in it so that the user knows which file to deal with.
    return error.find(hint) != std::string::npos ? "" : "unexpected answer: " + error;
  });
}

}  // namespace
}  // namespace tk::testing
