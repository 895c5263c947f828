#include "cache/search/read_pool.hpp"

#include <malloc.h>
#include <sys/stat.h>

#include <mutex>
#include <thread>

#include "cache/database.hpp"
#include "cache/search/collect.hpp"

namespace tk {

namespace {

// Enough for one search on every core the search uses, and one more search
// starting while the last one winds down.
constexpr std::size_t kMaxIdle = 16;

bool is_at(const PooledConnection& c, const std::optional<FileIdentity>& file) { return file && *file == c.file; }

// Closing the last connection on a file deletes "<path>-wal" and
// "<path>-shm" by name. When the file was moved aside or replaced, those
// names belong to the cache now at `path`: the closing connection keeps them.
void close_connection(PooledConnection c, bool still_at_path) {
  if (!still_at_path && c.db.is_open()) {
    int keep = 1;
    sqlite3_file_control(c.db.get(), "main", SQLITE_FCNTL_PERSIST_WAL, &keep);
  }
}

// Closes the damaged ones last, in order: the last connection on a file is
// the one that removes its write-ahead log, and a damaged one moves the file
// aside as it closes.
void close_all(std::vector<PooledConnection> connections, const std::string& path) {
  const auto file = file_identity(path);
  // Only the last damaged one moves the file aside: the others would move it
  // while it is still open, and its log with it.
  bool last_damaged = true;
  for (auto it = connections.rbegin(); it != connections.rend(); ++it) {
    if (!it->db.is_open() || !it->db.found_bad_file()) continue;
    if (!last_damaged) it->db.on_bad_file({});
    last_damaged = false;
  }
  for (bool damaged : {false, true}) {
    for (auto& c : connections) {
      if (!c.db.is_open() || c.db.found_bad_file() != damaged) continue;
      const bool still_at_path = is_at(c, file);
      close_connection(std::move(c), still_at_path);
    }
  }
}

Result<PooledConnection> open_connection(const std::string& path) {
  auto db = open_db_file(path);
  if (!db) return db.failure();
  if (Status registered = register_collector(*db); !registered) return registered.failure();
  // open_db_file may have put a fresh file in place of a bad one: the
  // identity is read after it.
  const auto file = file_identity(path);
  PooledConnection c{std::move(db).value()};
  if (file) {
    c.file = *file;
  }
  return c;
}

bool has_current_schema(const sqlite::Database& db) {
  auto statement = db.prepare("PRAGMA user_version");
  return statement && statement->step() == sqlite::Step::row && statement->column_int64(0) == kCacheSchemaVersion;
}

class ReadPool {
 public:
  static ReadPool& instance() {
    static ReadPool pool;
    return pool;
  }
  ReadPool() {
    set_close_idle_before_move_aside([] { ReadPool::instance().close_idle(); });
  }
  // At exit the hook goes first: nothing may reach the pool once it is gone.
  ~ReadPool() { set_close_idle_before_move_aside(nullptr); }
  ReadPool(const ReadPool&) = delete;
  ReadPool& operator=(const ReadPool&) = delete;

  Result<std::vector<PooledConnection>> take(const std::string& path, std::size_t n) {
    const auto file = file_identity(path);
    std::vector<PooledConnection> stale;
    std::vector<PooledConnection> taken;
    std::vector<PooledConnection> kept;
    {
      std::lock_guard lock(mutex_);
      if (path != path_) {
        stale = std::move(idle_);
        idle_.clear();
        path_ = path;
      }
      for (auto& c : idle_) {
        if (!is_at(c, file)) {
          stale.push_back(std::move(c));
        } else if (taken.size() < n) {
          taken.push_back(std::move(c));
        } else {
          kept.push_back(std::move(c));
        }
      }
      idle_ = std::move(kept);
    }
    close_all(std::move(stale), path);
    // A cache rebuilt in place by a build with another layout: the
    // connections opened anew rebuild it again.
    if (!taken.empty() && !has_current_schema(taken.front().db)) {
      close_all(std::move(taken), path);
      close_idle();
      taken.clear();
    }

    const std::size_t have = taken.size();
    taken.resize(n);
    std::vector<std::optional<Status>> opened(n);
    {
      std::vector<std::jthread> threads;
      for (std::size_t i = have; i < n; ++i) {
        const auto open = [&, i] {
          auto c = open_connection(path);
          if (!c) {
            opened[i] = c.failure();
            return;
          }
          taken[i] = std::move(c).value();
        };
        // The first connection opened may create or rebuild the file: the
        // others wait for it.
        if (i == have) {
          open();
        } else {
          threads.emplace_back(open);
        }
      }
    }
    for (std::size_t i = have; i < n; ++i) {
      if (opened[i]) {
        close_all(std::move(taken), path);
        return opened[i]->failure();
      }
    }
    return taken;
  }

  void give_back(const std::string& path, std::vector<PooledConnection> connections) {
    bool damaged = false;
    for (auto& c : connections) {
      if (!c.db.is_open()) continue;
      // An interrupted search may leave its read open.
      if (!sqlite3_get_autocommit(c.db.get())) (void)c.db.exec("ROLLBACK");
      damaged = damaged || c.db.found_bad_file();
    }
    if (damaged) {
      std::vector<PooledConnection> all;
      {
        std::lock_guard lock(mutex_);
        if (path == path_) {
          all = std::move(idle_);
          idle_.clear();
        }
      }
      for (auto& c : connections) all.push_back(std::move(c));
      close_all(std::move(all), path);
      return;
    }
    // A broad search leaves each connection's page cache and FTS5's
    // buffers full, and the freed memory of every searching thread's malloc
    // arena held: returned here, the process keeps no more between searches
    // than it did before them.
    for (auto& c : connections) {
      if (c.db.is_open()) sqlite3_db_release_memory(c.db.get());
    }
    malloc_trim(0);
    const auto file = file_identity(path);
    std::vector<PooledConnection> closing;
    {
      std::lock_guard lock(mutex_);
      for (auto& c : connections) {
        if (!c.db.is_open()) continue;
        if (path == path_ && is_at(c, file) && sqlite3_get_autocommit(c.db.get()) && idle_.size() < kMaxIdle) {
          idle_.push_back(std::move(c));
        } else {
          closing.push_back(std::move(c));
        }
      }
    }
    close_all(std::move(closing), path);
  }

  void close_idle() {
    std::vector<PooledConnection> all;
    std::string path;
    {
      std::lock_guard lock(mutex_);
      all = std::move(idle_);
      idle_.clear();
      path = path_;
    }
    close_all(std::move(all), path);
  }

 private:
  std::mutex mutex_;
  std::string path_;
  std::vector<PooledConnection> idle_;
};

}  // namespace

Result<std::vector<PooledConnection>> take_read_connections(const std::string& path, std::size_t n) {
  return ReadPool::instance().take(path, std::max<std::size_t>(n, 1));
}

void give_back_read_connections(const std::string& path, std::vector<PooledConnection> connections) {
  ReadPool::instance().give_back(path, std::move(connections));
}

void close_idle_read_connections() { ReadPool::instance().close_idle(); }

}  // namespace tk
