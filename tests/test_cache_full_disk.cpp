// A full disk, reported the way SQLite reports it: SQLITE_FULL for a write to
// the database, "disk I/O error" for the shared-memory file it cannot grow.
// No test machine has a full disk at hand, so the file system is real and a
// thin VFS over the default one answers ENOSPC while the disk is "full".

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "scan/index_sources.hpp"
#include "support/journal.hpp"
#include "test_cache_support.hpp"

namespace tk::testing {
namespace {

// What the "full" disk still allows: nothing at all, or everything but
// growing a file (the shared-memory file already exists at its size).
enum class Disk { has_room, full, full_with_shared_memory_in_place };
Disk g_disk = Disk::has_room;

struct ShimFile {
  sqlite3_file base;
  sqlite3_file* real;  // lives right after this struct, in SQLite's allocation
};

sqlite3_vfs* real_vfs() { return sqlite3_vfs_find("unix"); }
sqlite3_file* real_of(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file)->real; }

int full() {
  errno = ENOSPC;
  return SQLITE_FULL;
}

int shim_close(sqlite3_file* f) { return real_of(f)->pMethods->xClose(real_of(f)); }
int shim_read(sqlite3_file* f, void* b, int n, sqlite3_int64 o) { return real_of(f)->pMethods->xRead(real_of(f), b, n, o); }
int shim_write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  if (g_disk != Disk::has_room) return full();
  return real_of(f)->pMethods->xWrite(real_of(f), b, n, o);
}
int shim_truncate(sqlite3_file* f, sqlite3_int64 s) { return real_of(f)->pMethods->xTruncate(real_of(f), s); }
int shim_sync(sqlite3_file* f, int flags) { return real_of(f)->pMethods->xSync(real_of(f), flags); }
int shim_size(sqlite3_file* f, sqlite3_int64* s) { return real_of(f)->pMethods->xFileSize(real_of(f), s); }
int shim_lock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xLock(real_of(f), l); }
int shim_unlock(sqlite3_file* f, int l) { return real_of(f)->pMethods->xUnlock(real_of(f), l); }
int shim_check(sqlite3_file* f, int* r) { return real_of(f)->pMethods->xCheckReservedLock(real_of(f), r); }
int shim_control(sqlite3_file* f, int op, void* a) { return real_of(f)->pMethods->xFileControl(real_of(f), op, a); }
int shim_sector(sqlite3_file* f) { return real_of(f)->pMethods->xSectorSize(real_of(f)); }
int shim_characteristics(sqlite3_file* f) { return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f)); }
int shim_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** p) {
  // Creating or growing the shared-memory file needs room on the disk.
  if (g_disk == Disk::full) {
    errno = ENOSPC;
    return SQLITE_IOERR_SHMSIZE;
  }
  return real_of(f)->pMethods->xShmMap(real_of(f), page, size, extend, p);
}
int shim_shm_lock(sqlite3_file* f, int o, int n, int flags) { return real_of(f)->pMethods->xShmLock(real_of(f), o, n, flags); }
void shim_shm_barrier(sqlite3_file* f) { real_of(f)->pMethods->xShmBarrier(real_of(f)); }
int shim_shm_unmap(sqlite3_file* f, int del) { return real_of(f)->pMethods->xShmUnmap(real_of(f), del); }
int shim_fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) { return real_of(f)->pMethods->xFetch(real_of(f), o, n, p); }
int shim_unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return real_of(f)->pMethods->xUnfetch(real_of(f), o, p); }

const sqlite3_io_methods kShimMethods = {
    3,           shim_close,   shim_read,    shim_write,     shim_truncate,     shim_sync,
    shim_size,   shim_lock,    shim_unlock,  shim_check,     shim_control,      shim_sector,
    shim_characteristics, shim_shm_map, shim_shm_lock, shim_shm_barrier, shim_shm_unmap, shim_fetch,
    shim_unfetch,
};

int shim_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* shim = reinterpret_cast<ShimFile*>(file);
  shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
  const int rc = real_vfs()->xOpen(real_vfs(), name, shim->real, flags, out_flags);
  shim->base.pMethods = shim->real->pMethods != nullptr ? &kShimMethods : nullptr;
  return rc;
}
int shim_delete(sqlite3_vfs*, const char* name, int sync) { return real_vfs()->xDelete(real_vfs(), name, sync); }
int shim_access(sqlite3_vfs*, const char* name, int flags, int* out) { return real_vfs()->xAccess(real_vfs(), name, flags, out); }
int shim_full_path(sqlite3_vfs*, const char* name, int n, char* out) { return real_vfs()->xFullPathname(real_vfs(), name, n, out); }
int shim_randomness(sqlite3_vfs*, int n, char* out) { return real_vfs()->xRandomness(real_vfs(), n, out); }
int shim_sleep(sqlite3_vfs*, int micros) { return real_vfs()->xSleep(real_vfs(), micros); }
int shim_time(sqlite3_vfs*, double* now) { return real_vfs()->xCurrentTime(real_vfs(), now); }
int shim_last_error(sqlite3_vfs*, int, char*) { return g_disk != Disk::has_room ? ENOSPC : 0; }
int shim_time64(sqlite3_vfs*, sqlite3_int64* now) { return real_vfs()->xCurrentTimeInt64(real_vfs(), now); }

// Made the default, so the cache's own connections go through it.
void install_shim() {
  static sqlite3_vfs shim = [] {
    sqlite3_vfs v{};
    v.iVersion = 2;
    v.szOsFile = static_cast<int>(sizeof(ShimFile)) + real_vfs()->szOsFile;
    v.mxPathname = real_vfs()->mxPathname;
    v.zName = "tk-full-disk";
    v.xOpen = shim_open;
    v.xDelete = shim_delete;
    v.xAccess = shim_access;
    v.xFullPathname = shim_full_path;
    v.xRandomness = shim_randomness;
    v.xSleep = shim_sleep;
    v.xCurrentTime = shim_time;
    v.xGetLastError = shim_last_error;
    v.xCurrentTimeInt64 = shim_time64;
    return v;
  }();
  sqlite3_vfs_register(&shim, 1);
}

class FullDiskTest : public CacheTest {
 protected:
  void SetUp() override {
    CacheTest::SetUp();
    install_shim();
  }
  void TearDown() override { g_disk = Disk::has_room; }
};

TEST_F(FullDiskTest, EveryCacheCommandSaysTheDiskIsFull) {
  ASSERT_EQ(expect_ok(cache_sessions_blocking({write_of("a", session("s1", "alpha"))})), 1);
  const auto error_of = [](const auto& result) { return result.ok() ? std::string("succeeded") : result.error(); };
  struct Case {
    const char* name;
    std::function<std::string()> call;
  };
  const Case writes[] = {
      {"cache_sessions", [&] { return error_of(cache_sessions_blocking({write_of("b", session("s2", "beta"))})); }},
      {"prune_cache", [&] { return error_of(prune_cache_blocking({})); }},
  };
  const Case reads[] = {
      {"search_messages", [&] { return error_of(search_messages_blocking("alpha", std::nullopt)); }},
      {"load_cache_snapshot", [&] { return error_of(load_cache_snapshot_blocking()); }},
  };

  // Without room for the shared-memory file, SQLite answers "disk I/O
  // error" to every connection, readers included.
  g_disk = Disk::full;
  for (const Case* c : {&writes[0], &writes[1], &reads[0], &reads[1]}) {
    EXPECT_EQ(c->call(), "the disk is full (disk I/O error)") << c->name;
  }

  // With another connection holding it in place, reads work and writes
  // fail with SQLITE_FULL.
  g_disk = Disk::has_room;
  {
    sqlite::Database holder = raw();
    ASSERT_EQ(expect_ok(holder.prepare("SELECT count(*) FROM source_state")).step(), sqlite::Step::row);
    g_disk = Disk::full_with_shared_memory_in_place;
    for (const Case& c : writes) EXPECT_EQ(c.call(), "the disk is full (database or disk is full)") << c.name;
    for (const Case& c : reads) EXPECT_EQ(c.call(), "succeeded") << c.name;
  }

  // Nothing was half-written and nothing was moved aside.
  g_disk = Disk::has_room;
  EXPECT_EQ(expect_ok(load_cache_snapshot_blocking()).summaries.size(), 1u);
  EXPECT_EQ(expect_ok(search_messages_blocking("alpha", std::nullopt)).size(), 1u);
}

// A scan's sources that the full disk refused each say so, with their own
// path and the store as the step that failed, and the journal has a line each.
TEST_F(FullDiskTest, AScanOnAFullDiskSaysWhichSourcesTheCacheRefused) {
  ASSERT_EQ(expect_ok(cache_sessions_blocking({write_of("a", session("s1", "alpha"))})), 1);
  const std::filesystem::path folder = temp_.path() / "home/.claude/projects/-p";
  std::filesystem::create_directories(folder);
  std::vector<scan::SourceToIndex> sources;
  for (const char* name : {"one", "two"}) {
    const std::filesystem::path log = folder / (std::string(name) + ".jsonl");
    std::ofstream(log) << R"({"type":"user","cwd":"/p","timestamp":"2024-05-01T10:00:00Z","message":{"role":"user","content":"hi"}})"
                       << "\n";
    sources.push_back({log.string(), "claude-code", "f:1:1"});
  }
  JournalLines journal;
  g_disk = Disk::full;
  const auto answer = scan::index_sources_blocking(sources, false);
  g_disk = Disk::has_room;
  ASSERT_TRUE(answer.ok()) << answer.error();
  const auto outcomes = nlohmann::json::parse(*answer);
  ASSERT_EQ(outcomes.size(), 2u);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    EXPECT_EQ(outcomes[i].at("ok"), false);
    EXPECT_EQ(outcomes[i].at("path"), sources[i].path);
    EXPECT_EQ(outcomes[i].at("stage"), "store");
    EXPECT_EQ(outcomes[i].at("error"), "the disk is full (disk I/O error)");
  }
  ASSERT_EQ(journal.lines.size(), 2u);
  EXPECT_EQ(journal.lines[1], "scan: the store of \"" + sources[1].path + "\" failed: the disk is full (disk I/O error)");
}

}  // namespace
}  // namespace tk::testing
