#pragma once
// Read connections kept open from one search to the next: opening a
// connection (schema, full-text table, collecting function) costs more than
// a short search itself. A connection is only handed out again while the
// cache file at its path is still the one it opened; a moved-aside,
// replaced or rebuilt cache is closed and reopened, and a connection that
// found the file damaged takes every pooled connection on that file down
// with it (itself last), so the file is moved aside as before.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "util/file_identity.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace tk {

struct PooledConnection {
  sqlite::Database db;
  FileIdentity file;
};

// Up to `n` connections on the cache file at `path`, the first one always.
// Idle ones come first; the rest are opened (in parallel) and have the
// collecting function registered. None is inside a transaction.
Result<std::vector<PooledConnection>> take_read_connections(const std::string& path, std::size_t n);

// Hands connections back after a search. Any open transaction is ended;
// connections on a file that is no longer at `path`, or that found their
// file damaged, are closed.
void give_back_read_connections(const std::string& path, std::vector<PooledConnection> connections);

// Closes every idle connection (tests, and a cache about to be replaced).
void close_idle_read_connections();

}  // namespace tk
