#pragma once
// The directory walk under an agent root: unlimited depth, the root followed
// when it is a symbolic link but no link below it, build and dependency
// directories pruned without being entered, and every entry that cannot be
// read (permission denied, vanished meanwhile) passed over. It reads
// directory listings and, only when the caller asks, one file's metadata.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace tk::sources {

// A regular file met by the walk. Valid only during the visit.
struct WalkEntry {
  std::string_view path;         // the root joined with the names below it
  std::string_view name;         // the file's own name
  std::string_view parent_name;  // the name of the directory holding it
  int dir_fd = -1;               // that directory, open while the visit lasts

  // The file's metadata, symbolic links followed; nothing when it cannot be read.
  [[nodiscard]] std::optional<struct stat> metadata() const;
};

// The folder holding `path`, whose last component is `name`.
inline std::string_view parent_of(std::string_view path, std::string_view name) {
  return path.substr(0, path.size() - name.size() - 1);
}

// ".git", "dist", "build", "target" and "node_modules", compared exactly.
bool is_skipped_dir_name(std::string_view name);

// Called with a directory's path before it is entered (the root excepted);
// true keeps the walk out of its whole subtree.
using PruneDir = std::function<bool(std::string_view dir_path)>;
using VisitFile = std::function<void(const WalkEntry&)>;

// Visits every regular file (not a link) below `root`, in listing order, the
// files of a directory before its subdirectories.
void walk_entries(const std::string& root, const VisitFile& visit, const PruneDir& prune = {});

}  // namespace tk::sources
