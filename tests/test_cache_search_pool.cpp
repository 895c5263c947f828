// The read connections a search keeps open between searches: a cache file
// that was moved aside, deleted, rebuilt in another layout or written to
// between two searches is seen as it is now; a damaged one is moved aside
// whole; a connection handed back interrupted or inside a read is usable.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "cache/database.hpp"
#include "cache/search/read_pool.hpp"
#include "cache/search/search.hpp"
#include "cache/writes.hpp"
#include "test_cache_support.hpp"

namespace tk::testing {
namespace {

namespace fs = std::filesystem;

class CacheSearchPoolTest : public CacheTest {
 protected:
  // Every row its own share, so each search reads on several connections.
  void SetUp() override {
    CacheTest::SetUp();
    set_search_rows_per_connection(1);
  }
  void TearDown() override {
    set_search_rows_per_connection(0);
    close_idle_read_connections();
  }

  void index(const std::string& source, const std::vector<std::string>& texts) {
    std::vector<CachedMessage> messages;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      messages.push_back(message("m" + std::to_string(i), static_cast<std::int64_t>(i), "user", texts[i]));
    }
    ASSERT_TRUE(cache_sessions_blocking({write_of(source, session("s-" + source, "title"), messages)}).ok());
  }

  std::vector<std::string> found(const std::string& query) {
    std::vector<std::string> ids;
    for (const MessageHit& h : expect_ok(search_messages_blocking(query, 500))) {
      ids.push_back(h.session_id + "/" + h.message_id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::vector<std::string> files_named(const std::string& infix) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data_dir())) {
      const std::string name = entry.path().filename().string();
      if (name.find(infix) != std::string::npos) names.push_back(name);
    }
    return names;
  }
};

using Ids = std::vector<std::string>;

TEST_F(CacheSearchPoolTest, ASearchSeesTheCacheFileAsItIsNow) {
  struct Case {
    const char* name;
    std::function<void()> change;  // between two searches for "alpha"
    Ids alpha;                     // what the second search finds
  };
  const Case cases[] = {
      {"rows written", [&] { index("b", {"alpha again", "bravo"}); }, {"s-a/m0", "s-a/m2", "s-b/m0"}},
      {"file moved aside and a new cache written",
       [&] {
         fs::rename(db_path(), db_path().string() + ".old");
         fs::rename(db_path().string() + "-wal", db_path().string() + ".old-wal");
         fs::remove(db_path().string() + "-shm");
         index("c", {"alpha in the new cache"});
       },
       {"s-c/m0"}},
      {"file deleted", [&] {
         for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path().string() + suffix);
       }, {}},
      {"rebuilt in another layout", [&] { ASSERT_TRUE(raw().exec("PRAGMA user_version = 1").ok()); }, {}},
  };
  for (const Case& c : cases) {
    for (const char* suffix : {"", "-wal", "-shm", ".old", ".old-wal"}) fs::remove(db_path().string() + suffix);
    index("a", {"alpha one", "bravo", "alpha two"});
    ASSERT_EQ(found("alpha"), (Ids{"s-a/m0", "s-a/m2"})) << c.name;

    c.change();
    EXPECT_EQ(found("alpha"), c.alpha) << c.name;
    // The cache now at the path is whole: closing connections on the old
    // file took nothing of it (its log, its shared memory).
    index("d", {"delta"});
    EXPECT_EQ(found("delta"), Ids{"s-d/m0"}) << c.name;
    EXPECT_EQ(column("PRAGMA integrity_check"), Ids{"ok"}) << c.name;
    EXPECT_EQ(column("PRAGMA user_version"), Ids{std::to_string(kCacheSchemaVersion)}) << c.name;
  }
}

// A damaged index met by a search on several connections: every one of them
// closes before the file is moved aside, so the copy is one file without a
// log beside it, and the next search starts a fresh cache.
TEST_F(CacheSearchPoolTest, DamageMetOnSeveralConnectionsMovesTheWholeCacheAside) {
  index("a", {"alpha one", "alpha two", "alpha three", "bravo"});
  ASSERT_EQ(found("alpha").size(), 3u);
  ASSERT_TRUE(raw().exec("UPDATE messages_fts_data SET block = x'ffffffffffffffff' WHERE id > 10").ok());

  const auto damaged = search_messages_blocking("alpha", 500);
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error(), "database disk image is malformed");
  EXPECT_EQ(files_named(".corrupt-").size(), 1u);

  EXPECT_EQ(found("alpha"), Ids{});
  index("b", {"alpha fresh"});
  EXPECT_EQ(found("alpha"), Ids{"s-b/m0"});
  EXPECT_EQ(files_named(".corrupt-").size(), 1u);
}

// A cancel that lands after a search's last statement leaves the interrupt
// flag set on its connections, and a failed search may leave its read open:
// the next search on them answers in full.
TEST_F(CacheSearchPoolTest, ConnectionsHandedBackInterruptedOrInsideAReadStillSearch) {
  index("a", {"alpha one", "bravo", "alpha two"});
  ASSERT_EQ(found("alpha").size(), 2u);
  const std::string path = db_path().string();
  auto taken = expect_ok(take_read_connections(path, 4));
  ASSERT_EQ(taken.size(), 4u);
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (i % 2 == 0) {
      sqlite3_interrupt(taken[i].db.get());
    } else {
      ASSERT_TRUE(taken[i].db.exec("BEGIN; SELECT count(*) FROM messages;").ok());
    }
  }
  give_back_read_connections(path, std::move(taken));
  index("b", {"alpha three"});  // a read left open would not see this row
  EXPECT_EQ(found("alpha"), (Ids{"s-a/m0", "s-a/m2", "s-b/m0"}));
}

}  // namespace
}  // namespace tk::testing
