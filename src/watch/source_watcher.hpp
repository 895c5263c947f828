#pragma once
// Watches what discovery walks, so the page can follow the agents while they
// write: a GLib file monitor (inotify underneath) on every directory of every
// agent root, on the folders of the two databases (for the database and its
// write-ahead log) and on the home directory (for roots that appear). Changes
// are gathered for a short while and then handed on as scopes that
// discovery's `list_log_files(within)` understands: file and directory paths,
// "opencode://" and "copilot://".
//
// Only the folder levels where each agent writes its logs are watched; the
// folders below them are polled: the fingerprints of their entries are taken
// every poll period and the deepest watched folder holding a change is
// handed on. A root whose watches ran out (the budget, or
// fs.inotify.max_user_watches) or whose file system sends no events is polled
// whole instead; that is said once in the log and to `PollingChanged`.
// Everything runs on the thread that made the watcher, on its thread-default
// main context (its monitors and timers are attached there), except the
// directory walks, which `RunBlocking` takes off it; `RunBlocking`'s `done`
// must come back to that same context.

#include <gio/gio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sources/discovery.hpp"
#include "watch/change_set.hpp"
#include "watch/tree.hpp"

namespace tk::watch {

struct WatcherOptions {
  std::chrono::milliseconds coalesce{500};
  std::chrono::milliseconds poll{30'000};
  // At most this many directory monitors (0: as many as the system gives).
  std::size_t watch_budget = 0;
};

// Runs `work` off the event loop, then `done` on it.
using RunBlocking = std::function<void(std::function<void()> work, std::function<void()> done)>;
using ChangesReady = std::function<void(std::vector<std::string> scopes)>;
// Whether some root is polled whole for want of watches (called on change).
using PollingChanged = std::function<void(bool polling)>;

class SourceWatcher {
 public:
  SourceWatcher(RunBlocking run, ChangesReady ready, WatcherOptions options = {}, PollingChanged polling = {});
  ~SourceWatcher();
  SourceWatcher(const SourceWatcher&) = delete;
  SourceWatcher& operator=(const SourceWatcher&) = delete;

  // Finds the roots and puts the monitors on them (in steps, off the loop).
  void start();

  [[nodiscard]] std::size_t monitor_count() const { return monitors_.size(); }
  [[nodiscard]] std::size_t polled_count() const;
  // True once the roots found so far carry their monitors.
  [[nodiscard]] bool settled() const { return roots_known_ && !refreshing_ && listing_ == 0 && to_attach_.empty(); }

 private:
  struct Tree {
    std::string agent;
    std::string root;
    bool polled = false;
    std::size_t log_depth = sources::kAnyDepth;
    bool exhausted = false;  // no monitor could be added: polling only
    // Of the whole tree while polled, else of the folders below log_depth.
    TreeFingerprints fingerprints;
  };
  struct Monitor;

  void refresh_roots();
  void apply_roots(std::vector<Tree> trees, std::vector<std::pair<std::string, std::string>> databases, std::string home);
  void add_tree_dirs(const std::string& root, const std::string& below);
  void attach_next();
  bool attach(const std::string& dir, const std::string& root);
  void watch_file_dir(const std::string& dir);
  void detach_below(const std::string& path);
  void mark_polled(Tree& tree, const char* why);
  void report_polling();
  Tree* tree_at(const std::string& root);
  void poll();
  Tree* tree_of(const std::string& path);

  static void on_changed(GFileMonitor* monitor, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data);
  void handle(const Monitor& monitor, const std::string& path, const std::string& other, GFileMonitorEvent event);
  void note_file(const std::string& path);
  // Hands on every folder whose fingerprint changed, appeared or went.
  void note_differences(const TreeFingerprints& before, const TreeFingerprints& after);
  void note(std::string scope);
  void flush();

  RunBlocking run_;
  ChangesReady ready_;
  WatcherOptions options_;
  PollingChanged polling_changed_;
  bool polling_reported_ = false;
  std::shared_ptr<bool> alive_;

  std::string home_;
  std::vector<Tree> trees_;
  // Database file name -> its pseudo-path prefix, by the folder holding it.
  std::map<std::string, std::map<std::string, std::string>> database_names_;
  std::map<std::string, std::unique_ptr<Monitor>> monitors_;  // by directory path
  std::deque<std::pair<std::string, std::string>> to_attach_;  // (dir, root)
  GSource* attach_source_ = nullptr;
  int probe_fd_ = -1;

  ChangeSet pending_;
  GSource* flush_source_ = nullptr;
  GSource* poll_source_ = nullptr;
  bool refreshing_ = false;
  bool refresh_again_ = false;
  bool roots_known_ = false;
  std::size_t listing_ = 0;
  bool fallback_logged_ = false;
};

}  // namespace tk::watch
