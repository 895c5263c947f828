#pragma once
// Blocking looks at a watched tree, run off the event loop: the directories
// to put monitors on, and a fingerprint of the whole tree for the roots that
// are polled instead.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tk::watch {

// `root` and every directory below it down to `max_depth` levels (0: the
// root alone), the way discovery walks: no symbolic link below the root is
// entered, nor a build or dependency directory. At most `limit` directories.
std::vector<std::string> list_directories(const std::string& root, std::size_t limit,
                                          std::size_t max_depth = static_cast<std::size_t>(-1));

// Fingerprints of the tree below `root` (the same walk), each changing
// whenever an entry it covers is added, removed, renamed, or changes its size
// or modification time. With `from_depth` 0 one covers the whole tree, under
// the root's own path; otherwise only the entries of folders at least
// `from_depth` levels below the root count (the shallower ones are watched),
// by the folder `from_depth - 1` levels below the root that holds them, so
// that a change is handed on as that folder rather than the whole root.
using TreeFingerprints = std::map<std::string, std::uint64_t>;
TreeFingerprints tree_fingerprints(const std::string& root, std::size_t from_depth = 0);

// How many directory watches the watcher may take: a quarter of the user's
// fs.inotify.max_user_watches, so that other programs keep theirs.
std::size_t system_watch_budget();

// The file system of `path` is known to send no change events (network and
// user-space file systems); also true when it cannot be asked.
bool sends_no_events(const std::string& path);

}  // namespace tk::watch
