/*
 * Copies cached sources that have no kept copy yet, one after another on a single background
 * thread. Starting and waiting go through one process-wide object: its mutex guards the thread
 * handle, and an atomic flag lets its destruction end the walk between two sources.
 */
#include "scan/kept_backfill.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/kept_copies.hpp"
#include "cache/database.hpp"
#include "sources/log_files.hpp"
#include "util/log.hpp"

namespace tk::scan {

namespace {

struct CachedSource {
  std::string path;
  std::string agent;
  std::string stamp;
};

std::vector<CachedSource> cached_sources() {
  std::vector<CachedSource> out;
  auto db = open_db();
  if (!db) return out;
  auto statement = db->prepare("SELECT source_key, agent, source_stamp FROM session_cache");
  if (!statement) return out;
  while (statement->step() == sqlite::Step::row) {
    auto path = statement->text_if(0);
    auto agent = statement->text_if(1);
    auto stamp = statement->text_if(2);
    if (path && agent && stamp) out.push_back({std::string(*path), std::string(*agent), std::string(*stamp)});
  }
  return out;
}

class Backfill {
 public:
  void start() {
    std::lock_guard lock(mutex_);
    // A thread that has finished stays joinable until it is joined, so another start does nothing
    // until wait has been called.
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
  }
  void wait() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) thread_.join();
  }
  ~Backfill() {
    // Set before the join, so that the wait lasts for the source in hand and not for the whole
    // list.
    stop_ = true;
    wait();
  }

 private:
  void run() {
    if (!archive::enabled()) return;
    for (const CachedSource& source : cached_sources()) {
      if (stop_) return;
      if (archive::entry_of(source.path)) continue;
      // A source already gone without a copy has nothing left to keep.
      auto text = read_log_file_blocking(source.path);
      if (!text) continue;
      if (Status done = archive::keep(source.path, source.agent, source.stamp, *text); !done) {
        log::warning("kept copies: cannot keep " + source.path + ": " + done.error());
        // An unreadable source is passed over, but a failed keep ends the walk, so it logs one
        // line rather than one per source.
        return;
      }
    }
  }

  std::mutex mutex_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

Backfill& backfill() {
  static Backfill instance;
  return instance;
}

}  // namespace

void start_kept_backfill() { backfill().start(); }

void wait_for_kept_backfill() { backfill().wait(); }

}  // namespace tk::scan
