/*
 * Turns GLib file monitor events and periodic fingerprint comparisons into batches of changed
 * scopes. A refresh takes its inputs as copies, lets run_ do the disk walks, and applies the
 * outcome in a callback on the event loop, where trees_, monitors_ and pending_ are touched. Both
 * event handling and polling end in note, which gathers scopes until one timer flushes them to
 * ready_. Monitors are attached from directory listings, directly for small late additions and in
 * steps otherwise. Callbacks that outlive the watcher are stopped by the shared alive_ flag,
 * checked before any member is used.
 */
#include "watch/source_watcher.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "agents/registry_table.hpp"
#include "util/glib_handles.hpp"
#include "sources/discovery.hpp"
#include "sources/reading.hpp"
#include "util/log.hpp"
#include "watch/tree.hpp"

namespace tk::watch {

namespace {

// Beyond this many gathered scopes the roots themselves are handed on.
constexpr std::size_t kMaxScopes = 4096;
// Monitors put on per turn of the event loop, so a large home never holds it.
constexpr std::size_t kAttachStep = 200;
// GLib holds back repeated "changed" events of one file for this long.
constexpr int kRateLimitMs = 100;
// Takes the place of the budget as the listing limit when watch_budget is 0.
constexpr std::size_t kMaxDirectories = 200'000;

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Gives "/" for "/a", "/a" for "/a/b", and "." for a name without a slash, so the result is not
// empty for an absolute path.
std::string dir_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Folder levels from `root` down to `path` (0 for the root itself).
std::size_t depth_below(const std::string& path, const std::string& root) {
  if (path.size() <= root.size()) return 0;
  // Counts the slashes after the root's own length: root "/r" and path "/r/a/b" leave "/a/b",
  // which gives 2. The caller must pass a path that lies below the root, since the prefix itself
  // is not compared.
  return static_cast<std::size_t>(std::count(path.begin() + static_cast<std::ptrdiff_t>(root.size()), path.end(), '/'));
}

// Where a tree's fingerprint starts: all of it while polled whole, else the
// folders below the watched levels (none when every level is watched).
std::optional<std::size_t> fingerprint_depth(bool polled, std::size_t log_depth) {
  if (polled) return 0;
  if (log_depth == sources::kAnyDepth) return std::nullopt;
  // With log_depth 2, levels 0 to 2 carry monitors and fingerprints start at level 3, so the two
  // ways of following do not overlap.
  return log_depth + 1;
}

// lstat does not follow links, so a symbolic link to a directory counts as no directory and link
// cycles are not entered. A path that has already gone also answers false.
bool is_real_directory(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The files discovery may list: JSON lines, JSON documents, compressed lines.
bool may_be_log(const std::string& name) {
  return name.ends_with(".jsonl") || name.ends_with(".json") || name.ends_with(".zstd");
}

// A source on the calling thread's own main context (the watcher may run on
// a thread of its own, and its timers must wake that thread only).
GSource* attach_here(GSource* source, GSourceFunc callback, gpointer data) {
  // Attaching adds the context's own reference; the caller still holds the one from creation and
  // gives it back through drop.
  g_source_set_callback(source, callback, data, nullptr);
  g_source_attach(source, g_main_context_get_thread_default());
  return source;
}

// Takes the pointer by reference and clears it, because the members are tested against nullptr to
// tell whether a timer is already running. Destroying detaches the source from its context, and
// the unref then releases the creator's reference.
void drop(GSource*& source) {
  if (source == nullptr) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

std::string path_of(GFile* file) {
  // Rename events carry a second file and others pass null, which becomes an empty string here, as
  // does a file without a local path.
  if (file == nullptr) return {};
  GCharPtr path(g_file_get_path(file));
  return path ? std::string(path.get()) : std::string();
}

}  // namespace

// One directory monitor together with its signal connection. Its address is the signal's user
// data, so it must stay put while connected; monitors_ holds it through a unique_ptr for that
// reason.
struct SourceWatcher::Monitor {
  enum class Kind { tree, home, databases };
  SourceWatcher* owner = nullptr;
  Kind kind = Kind::tree;
  std::string dir;
  GObjectPtr<GFileMonitor> handle;
  gulong signal = 0;

  ~Monitor() {
    if (!handle) return;
    // The handler goes before the cancel and the release of the handle, so no later emission can
    // reach this object once it is destroyed.
    if (signal != 0) g_signal_handler_disconnect(handle.get(), signal);
    g_file_monitor_cancel(handle.get());
  }
};

SourceWatcher::SourceWatcher(RunBlocking run, ChangesReady ready, WatcherOptions options, PollingChanged polling)
    : run_(std::move(run)),
      ready_(std::move(ready)),
      options_(options),
      polling_changed_(std::move(polling)),
      alive_(std::make_shared<bool>(true)) {}

// Work handed to run_ may still finish later, so the flag is cleared for its callbacks. The timers
// hold a bare pointer to this object and must be destroyed with it.
SourceWatcher::~SourceWatcher() {
  *alive_ = false;
  drop(flush_source_);
  drop(poll_source_);
  drop(attach_source_);
  monitors_.clear();
  if (probe_fd_ >= 0) ::close(probe_fd_);
}

void SourceWatcher::start() {
  // A watch of our own shows whether the system has one left before GLib is
  // asked for it (GLib would quietly fall back to slow polling of its own).
  probe_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // A poll period of zero or less becomes 1 ms, which keeps the conversion to an unsigned value
  // from wrapping.
  const auto period = static_cast<guint>(std::max<std::int64_t>(1, options_.poll.count()));
  poll_source_ = attach_here(g_timeout_source_new(period), [](gpointer self) -> gboolean {
    static_cast<SourceWatcher*>(self)->refresh_roots();
    return G_SOURCE_CONTINUE;
  }, this);
  // The first search runs at once instead of waiting a whole poll period.
  refresh_roots();
}

std::size_t SourceWatcher::polled_count() const {
  return static_cast<std::size_t>(std::count_if(trees_.begin(), trees_.end(), [](const Tree& t) { return t.polled; }));
}

// --- roots ------------------------------------------------------------------

void SourceWatcher::refresh_roots() {
  // One refresh runs at a time. However many requests arrive meanwhile, they collapse into a
  // single further run, started after the current result has been applied.
  if (refreshing_) {
    refresh_again_ = true;
    return;
  }
  refreshing_ = true;
  // A copy of what the walk needs from a Tree, so that the work running off the loop does not read
  // trees_ while the loop changes it.
  struct Fingerprint {
    std::string root;
    bool polled = false;
    std::size_t from_depth = 0;
    TreeFingerprints value;
  };
  struct Found {
    sources::WatchedLocations locations;
    std::vector<Fingerprint> fingerprints;
  };
  // Shared by both callbacks: the work fills it and done reads it afterwards, so it must outlive
  // this call.
  auto found = std::make_shared<Found>();
  for (const Tree& tree : trees_) {
    if (auto from = fingerprint_depth(tree.polled, tree.log_depth)) {
      found->fingerprints.push_back(Fingerprint{tree.root, tree.polled, *from});
    }
  }
  run_(
      [found] {
        found->locations = sources::watched_locations();
        for (Fingerprint& print : found->fingerprints) print.value = tree_fingerprints(print.root, print.from_depth);
      },
      [this, alive = alive_, found] {
        // Must come first: after destruction even refreshing_ is gone.
        if (!*alive) return;
        refreshing_ = false;
        for (Fingerprint& print : found->fingerprints) {
          Tree* tree = tree_at(print.root);
          // A tree polled whole since then is fingerprinted whole next time.
          if (tree == nullptr || tree->polled != print.polled) continue;
          // The comparison needs the old fingerprints, so it has to come before they are replaced
          // on the next line.
          note_differences(tree->fingerprints, print.value);
          tree->fingerprints = std::move(print.value);
        }
        std::vector<Tree> trees;
        for (sources::AgentRoot& root : found->locations.trees) {
          trees.push_back(Tree{.agent = root.agent, .root = root.path, .log_depth = root.log_depth});
        }
        std::vector<std::pair<std::string, std::string>> databases;
        for (sources::AgentRoot& db : found->locations.databases) databases.emplace_back(db.agent, db.path);
        apply_roots(std::move(trees), std::move(databases), std::move(found->locations.home));
        if (refresh_again_) {
          refresh_again_ = false;
          refresh_roots();
        }
      });
}

// Merges a fresh search into the known state. Trees whose root is already known keep their entry,
// with its fingerprints and polling state; the rest are added or removed.
void SourceWatcher::apply_roots(std::vector<Tree> trees, std::vector<std::pair<std::string, std::string>> databases,
                                std::string home) {
  // On the first run nothing is noted for newly found roots; they become changes only when they
  // turn up in a later refresh.
  const bool first = !roots_known_;
  roots_known_ = true;
  if (home_ != home && !home.empty()) {
    home_ = std::move(home);
    watch_file_dir(home_);
  }

  // Roots that are gone: their sources leave the list.
  std::erase_if(trees_, [&](const Tree& known) {
    const bool kept = std::any_of(trees.begin(), trees.end(), [&](const Tree& t) { return t.root == known.root; });
    if (kept) return false;
    detach_below(known.root);
    note(known.root);
    return true;
  });
  // The last polled tree may just have been removed, which ends polling without any call to
  // mark_polled.
  report_polling();
  for (Tree& tree : trees) {
    if (std::any_of(trees_.begin(), trees_.end(), [&](const Tree& t) { return t.root == tree.root; })) continue;
    // Copied because the tree is moved into trees_ on the next line while its root is still needed
    // below.
    const std::string root = tree.root;
    trees_.push_back(std::move(tree));
    if (sends_no_events(root)) mark_polled(trees_.back(), "the file system sends no change events");
    // A root that appears while the program runs is listed at once.
    if (!first) note(root);
    add_tree_dirs(root, root);
  }

  for (const auto& [agent, path] : databases) {
    const std::string dir = dir_name(path);
    // The names must be entered before watch_file_dir runs, since it looks in database_names_ to
    // choose the monitor's kind.
    auto& names = database_names_[dir];
    const std::string prefix = agent + "://";
    names[base_name(path)] = prefix;
    names[base_name(path) + "-wal"] = prefix;
    // Tried again on each refresh, so a database folder that does not exist yet gets its monitor,
    // and its scope is noted, once it appears.
    if (!monitors_.contains(dir) && is_real_directory(dir)) {
      watch_file_dir(dir);
      if (!first) note(prefix);
    }
  }
}

// --- monitors ---------------------------------------------------------------

void SourceWatcher::add_tree_dirs(const std::string& root, const std::string& below) {
  const Tree* tree = tree_at(root);
  if (tree == nullptr) return;
  const std::size_t depth = depth_below(below, root);
  // Folders below the levels where logs are written are polled, not watched.
  if (tree->log_depth != sources::kAnyDepth && depth > tree->log_depth) return;
  // The levels left below this folder: with log_depth 3 and a folder at depth 1, two more levels
  // are listed.
  const std::size_t max_depth = tree->log_depth == sources::kAnyDepth ? sources::kAnyDepth : tree->log_depth - depth;
  // A new root's deeper folders are fingerprinted now, so that the first
  // poll already sees what changes there.
  const std::optional<std::size_t> print_from =
      below == root ? fingerprint_depth(false, tree->log_depth) : std::nullopt;
  // One more than the budget is asked for, so that attach meets a directory it cannot take and
  // switches the tree to polling. With a budget of 100, the 101st directory triggers this.
  const std::size_t room = options_.watch_budget == 0 ? kMaxDirectories : options_.watch_budget + 1;
  auto dirs = std::make_shared<std::vector<std::string>>();
  auto print = std::make_shared<TreeFingerprints>();
  // Keeps settled() false until the callback below has run.
  ++listing_;
  run_([dirs, print, below, room, max_depth, print_from] {
         *dirs = list_directories(below, room, max_depth);
         if (print_from) *print = tree_fingerprints(below, *print_from);
       },
       [this, alive = alive_, dirs, print, print_from, root, below] {
         if (!*alive) return;
         --listing_;
         // The root may have gone or turned to whole polling during the walk; fingerprints of the
         // deeper folders alone must not then replace those of the whole tree.
         if (Tree* added = tree_at(root); print_from && added != nullptr && !added->polled) {
           added->fingerprints = std::move(*print);
         }
         if (below != root && dirs->size() <= kAttachStep) {
           // A folder that appeared while running: watch it now, then list it
           // again, so a file written before its monitor existed is not missed.
           for (const std::string& dir : *dirs) attach(dir, root);
           note(below);
           return;
         }
         // Roots and large new folders go through the queue, each directory paired with its root,
         // because the tree is looked up again when its turn comes.
         for (std::string& dir : *dirs) to_attach_.emplace_back(std::move(dir), root);
         if (attach_source_ == nullptr && !to_attach_.empty()) {
           GSource* idle = g_idle_source_new();
           g_source_set_priority(idle, G_PRIORITY_LOW);
           attach_source_ = attach_here(idle, [](gpointer self) -> gboolean {
             static_cast<SourceWatcher*>(self)->attach_next();
             return G_SOURCE_CONTINUE;  // attach_next drops the source when done
           }, this);
         }
       });
}

// Attaches up to kAttachStep directories per turn: a queue of 450 takes three turns of 200, 200
// and 50. The source is dropped as soon as the queue is empty.
void SourceWatcher::attach_next() {
  std::size_t done = 0;
  while (!to_attach_.empty() && done < kAttachStep) {
    auto [dir, root] = std::move(to_attach_.front());
    to_attach_.pop_front();
    attach(dir, root);
    ++done;
  }
  if (to_attach_.empty()) drop(attach_source_);
}

// Answers whether `dir` carries a monitor afterwards. The tree and the directory are checked again
// here, since either may have gone since the listing.
bool SourceWatcher::attach(const std::string& dir, const std::string& root) {
  if (monitors_.contains(dir)) return true;
  Tree* tree = tree_at(root);
  if (tree == nullptr || tree->exhausted || !is_real_directory(dir)) return false;
  // The budget counts all monitors, those on the home and database folders included.
  bool exhausted = options_.watch_budget != 0 && monitors_.size() >= options_.watch_budget;
  if (!exhausted && probe_fd_ >= 0) {
    // ENOSPC here means the user's inotify watches are used up. Other errors do not count as
    // exhaustion, and the attempt goes on to GLib. A watch that succeeds is removed at once, which
    // leaves its place free for GLib's own.
    const int wd = ::inotify_add_watch(probe_fd_, dir.c_str(), IN_ATTRIB);
    if (wd >= 0) {
      ::inotify_rm_watch(probe_fd_, wd);
    } else if (errno == ENOSPC) {
      exhausted = true;
    }
  }
  if (exhausted) {
    // Makes later calls for this tree return early, so the remaining queue drains without probing
    // again. Monitors already attached stay and go on reporting.
    tree->exhausted = true;
    if (!tree->polled) mark_polled(*tree, "file watches ran out (the watcher takes a quarter of fs.inotify.max_user_watches)");
    return false;
  }
  watch_file_dir(dir);
  return monitors_.contains(dir);
}

void SourceWatcher::watch_file_dir(const std::string& dir) {
  if (monitors_.contains(dir)) return;
  GObjectPtr<GFile> file(g_file_new_for_path(dir.c_str()));
  GErrorSlot error;
  GObjectPtr<GFileMonitor> handle(
      g_file_monitor_directory(file.get(), G_FILE_MONITOR_WATCH_MOVES, nullptr, error.out()));
  if (!handle) {
    // The folder is still found by the next scan; the journal says why it is not followed.
    static log::Throttle journal;
    journal.warning("watch: cannot follow " + sources::quoted_path(dir) + ": " + error.message());
    return;
  }
  g_file_monitor_set_rate_limit(handle.get(), kRateLimitMs);
  auto monitor = std::make_unique<Monitor>();
  monitor->owner = this;
  monitor->dir = dir;
  // The kind is fixed at creation. Home wins over databases, and databases over tree; it decides
  // which events handle acts on and whether detach_below may remove the monitor.
  monitor->kind = database_names_.contains(dir) ? Monitor::Kind::databases : Monitor::Kind::tree;
  if (dir == home_) monitor->kind = Monitor::Kind::home;
  monitor->signal = g_signal_connect(handle.get(), "changed", G_CALLBACK(&SourceWatcher::on_changed), monitor.get());
  monitor->handle = std::move(handle);
  monitors_.emplace(dir, std::move(monitor));
}

void SourceWatcher::detach_below(const std::string& path) {
  // Paths sharing the prefix stand together in the sorted map, so the scan can stop at the first
  // that lacks it. "/a-b" shares the prefix of "/a" without lying below it, hence the further
  // check.
  for (auto it = monitors_.lower_bound(path); it != monitors_.end() && it->first.starts_with(path);) {
    if (at_or_below(it->first, path) && it->second->kind == Monitor::Kind::tree) {
      it = monitors_.erase(it);
    } else {
      ++it;
    }
  }
}

// Every tree is marked, but the message is written once per watcher, naming the first folder
// concerned.
void SourceWatcher::mark_polled(Tree& tree, const char* why) {
  tree.polled = true;
  report_polling();
  if (fallback_logged_) return;
  fallback_logged_ = true;
  g_message("%s: checking %s (and any other such folder) every %g s instead", why, tree.root.c_str(),
            static_cast<double>(options_.poll.count()) / 1000.0);
}

void SourceWatcher::report_polling() {
  const bool polling = polled_count() > 0;
  // Calls back only when the answer flips, so a second polled tree causes no second report.
  if (polling == polling_reported_) return;
  polling_reported_ = polling;
  if (polling_changed_) polling_changed_(polling);
}

SourceWatcher::Tree* SourceWatcher::tree_at(const std::string& root) {
  for (Tree& tree : trees_) {
    if (tree.root == root) return &tree;
  }
  return nullptr;
}

// Roots may be nested, so the longest one containing the path wins: with "/a" and "/a/b", the path
// "/a/b/c" belongs to "/a/b".
SourceWatcher::Tree* SourceWatcher::tree_of(const std::string& path) {
  Tree* deepest = nullptr;
  for (Tree& tree : trees_) {
    if (at_or_below(path, tree.root) && (deepest == nullptr || tree.root.size() > deepest->root.size())) deepest = &tree;
  }
  return deepest;
}

// --- events -----------------------------------------------------------------

void SourceWatcher::on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
  const auto* monitor = static_cast<const Monitor*>(data);
  monitor->owner->handle(*monitor, path_of(file), path_of(other), event);
}

void SourceWatcher::handle(const Monitor& monitor, const std::string& path, const std::string& other,
                           GFileMonitorEvent event) {
  if (path.empty()) return;
  if (monitor.kind == Monitor::Kind::home) {
    // Agent roots appear as dot entries in the home directory. Mere content or attribute changes
    // cannot add or remove one, so they do not start a search.
    if (path != monitor.dir && base_name(path).starts_with('.') && event != G_FILE_MONITOR_EVENT_CHANGED &&
        event != G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT && event != G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED) {
      refresh_roots();
    }
  }
  // Looked up by folder and not by kind, so a database lying directly in the home directory is
  // noticed too. Both names are tried because a rename may carry the database's name on either
  // side.
  if (auto names = database_names_.find(monitor.dir); names != database_names_.end()) {
    for (const std::string& name : {base_name(path), base_name(other)}) {
      if (auto hit = names->second.find(name); hit != names->second.end()) note(hit->second);
    }
  }
  if (monitor.kind != Monitor::Kind::tree) return;
  // Copy what the monitor holds: detaching below may destroy it.
  const std::string dir = monitor.dir;
  Tree* tree = tree_of(dir);
  if (tree == nullptr) return;
  const std::string root = tree->root;

  // An event about the watched directory itself: its removal takes the monitors below it along,
  // and anything else is ignored.
  if (path == dir) {
    if (event == G_FILE_MONITOR_EVENT_DELETED || event == G_FILE_MONITOR_EVENT_MOVED_OUT ||
        event == G_FILE_MONITOR_EVENT_UNMOUNTED) {
      detach_below(dir);
      note(dir);
    }
    return;
  }
  const auto appeared = [&](const std::string& added) {
    if (is_real_directory(added)) {
      // The folder is noted at once and, when its listing is small, again after its monitors are
      // on.
      add_tree_dirs(root, added);
      note(added);
    } else {
      note_file(added);
    }
  };
  const auto vanished = [&](const std::string& removed) {
    // A vanished path can no longer be examined on disk, so a monitor at or below it is the
    // evidence that it was a directory.
    auto below = monitors_.lower_bound(removed);
    if (below != monitors_.end() && at_or_below(below->first, removed)) {
      detach_below(removed);
      note(removed);
    } else {
      note_file(removed);
    }
  };
  switch (event) {
    case G_FILE_MONITOR_EVENT_CREATED:
    case G_FILE_MONITOR_EVENT_MOVED_IN:
      appeared(path);
      break;
    case G_FILE_MONITOR_EVENT_DELETED:
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
      vanished(path);
      break;
    case G_FILE_MONITOR_EVENT_RENAMED:
      vanished(path);
      if (!other.empty()) appeared(other);
      break;
    case G_FILE_MONITOR_EVENT_CHANGED:
    case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
    case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED:
      // A path with its own monitor is a watched directory, whose entries report for themselves.
      if (!monitors_.contains(path)) note_file(path);
      break;
    default:
      break;
  }
}

void SourceWatcher::note_file(const std::string& path) {
  if (!may_be_log(base_name(path))) return;
  const Tree* tree = tree_of(path);
  // A path outside every known tree gets an empty agent name and is noted as it is.
  const std::string agent = tree != nullptr ? tree->agent : std::string();
  // DeepSeek Harness lists one of several versions per session folder, so
  // the whole folder is listed again.
  note(agent == agents::id::kDsh ? dir_name(path) : path);
  // A Copilot CLI event log hides the database's record of its session.
  if (agent == agents::id::kCopilot) note("copilot://");
}

// A folder missing from `before` counts as changed, so the first whole poll of a tree that had no
// fingerprints notes every folder; take later folds them into the topmost one.
void SourceWatcher::note_differences(const TreeFingerprints& before, const TreeFingerprints& after) {
  for (const auto& [folder, print] : after) {
    const auto was = before.find(folder);
    if (was == before.end() || was->second != print) note(folder);
  }
  for (const auto& [folder, print] : before) {
    if (!after.contains(folder)) note(folder);
  }
}

void SourceWatcher::note(std::string scope) {
  pending_.add(scope);
  if (pending_.size() > kMaxScopes) {
    // The result is discarded on purpose: take empties the set, and the roots and database
    // prefixes added next cover what was gathered.
    pending_.take();
    for (const Tree& tree : trees_) pending_.add(tree.root);
    for (const auto& [dir, names] : database_names_) {
      for (const auto& [name, prefix] : names) pending_.add(prefix);
    }
  }
  // The timer runs from the first change of a batch and later ones do not extend it, so steady
  // writing cannot hold a batch back.
  if (flush_source_ != nullptr) return;
  const auto delay = static_cast<guint>(std::max<std::int64_t>(0, options_.coalesce.count()));
  flush_source_ = attach_here(g_timeout_source_new(delay), [](gpointer self) -> gboolean {
    static_cast<SourceWatcher*>(self)->flush();
    return G_SOURCE_CONTINUE;  // flush drops the source
  }, this);
}

void SourceWatcher::flush() {
  // Dropped before ready_ is called, so that a change noted during that call starts a new timer.
  drop(flush_source_);
  std::vector<std::string> scopes = pending_.take();
  if (!scopes.empty()) ready_(std::move(scopes));
}

}  // namespace tk::watch
