#pragma once
// The cache database: where it lives, how a connection is opened, and the
// schema. The cache is disposable: the version before the current one is
// brought up to date in place, any other is dropped and rebuilt, and the
// next scan refills it (sessions whose sources are gone come back from
// their kept copies, which live outside the cache).

#include <string>

#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace tk {

inline constexpr int kCacheSchemaVersion = 9;
inline constexpr const char* kCacheFileName = "threadkeep.db";
inline constexpr int kCacheBusyTimeoutMs = 5000;

// What a connection is for. A data folder or cache file this process cannot
// write (a read-only mount, another owner) still lets the cache be read: a
// connection for reading falls back to a read-only one, and one for writing
// fails with "the data folder <path> is not writable" (or the cache file).
enum class CacheAccess { read, write };

// Opens the cache in the program's data directory (created 0700 when
// missing, narrowed to 0700 when wider). One connection per command call; the caller closes it by letting
// it go out of scope.
Result<sqlite::Database> open_db(CacheAccess access = CacheAccess::read);

// The cache file's path in the program's data directory (created 0700 when
// missing).
Result<std::string> cache_file_path();

// The same for a database file at `path` (its folder must exist). A file that
// SQLite finds corrupt or not a database while opening is moved aside as
// "<path>.corrupt-<milliseconds>" and a fresh cache is created in its place;
// one found so by any later call on the connection is moved aside when the
// connection closes. Only the newest moved-aside copy is kept. A read-only
// connection (see CacheAccess) moves nothing and rebuilds nothing: a cache of
// another schema version is refused.
Result<sqlite::Database> open_db_file(const std::string& path, CacheAccess access = CacheAccess::read);

// Connections kept open between calls (the search's read connections) would
// keep a damaged file's write-ahead log alive past the last call's close:
// `close_idle` runs just before such a file is moved aside.
void set_close_idle_before_move_aside(void (*close_idle)());

}  // namespace tk
