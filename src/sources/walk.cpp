/*
 * Walks a directory tree with an explicit stack of paths instead of recursion, so depth costs heap
 * memory and not call stack. Regular files go to the visitor while their directory is being read;
 * its subdirectories wait until that listing ends. What the visitor receives borrows the path, the
 * names and the open descriptor from the loop, so it must copy whatever it wants to keep.
 */
#include "sources/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <vector>

#include "sources/home.hpp"

namespace tk::sources {

namespace {

struct CloseDir {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, CloseDir>;

// Opens a directory for listing. Below the root a symbolic link is refused
// (O_NOFOLLOW), so a link swapped in after the listing is not entered either.
DirHandle open_dir(const std::string& path, bool follow_link) {
  int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  if (!follow_link) flags |= O_NOFOLLOW;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  // fdopendir takes over the descriptor only when it succeeds, so a failure must close it here;
  // afterwards closedir closes it.
  if (dir == nullptr) {
    ::close(fd);
    return nullptr;
  }
  return DirHandle(dir);
}

enum class Kind { file, dir, other };

// Trusts the type given in the listing, which saves a stat call per entry. Links, sockets and
// devices come out as other, and the walk passes over them.
Kind entry_kind(int dir_fd, const dirent* entry) {
  switch (entry->d_type) {
    case DT_REG: return Kind::file;
    case DT_DIR: return Kind::dir;
    case DT_UNKNOWN: break;  // some file systems do not say; ask without following
    default: return Kind::other;
  }
  struct stat st {};
  if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::other;
  if (S_ISREG(st.st_mode)) return Kind::file;
  if (S_ISDIR(st.st_mode)) return Kind::dir;
  return Kind::other;
}

std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "/a/b/" gives "b"; the root "/" gives an empty name.
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<struct stat> WalkEntry::metadata() const {
  struct stat st {};
  // `name` views the listing's own NUL-terminated d_name.
  if (::fstatat(dir_fd, name.data(), &st, 0) != 0) return std::nullopt;
  return st;
}

bool is_skipped_dir_name(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kSkipped = {".git", "dist", "build", "target", "node_modules"};
  for (std::string_view skipped : kSkipped) {
    if (name == skipped) return true;
  }
  return false;
}

void walk_entries(const std::string& root, const VisitFile& visit, const PruneDir& prune) {
  std::vector<std::string> pending{root};
  // Gathered per directory, then pushed in reverse: if a is listed before b, b goes on first, so a
  // and its whole subtree are handled before b.
  std::vector<std::string> subdirs;
  bool at_root = true;
  while (!pending.empty()) {
    // Moved out before the pop destroys the slot, and kept for the whole iteration because
    // parent_name views it.
    const std::string dir_path = std::move(pending.back());
    pending.pop_back();
    DirHandle dir = open_dir(dir_path, at_root);
    at_root = false;
    if (!dir) continue;  // unreadable or vanished: its entries are simply missing
    const int dir_fd = ::dirfd(dir.get());
    const std::string_view parent_name = last_component(dir_path);
    subdirs.clear();
    std::string path;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      const Kind kind = entry_kind(dir_fd, entry);
      if (kind == Kind::other) continue;
      path = join_path(dir_path, name);
      if (kind == Kind::dir) {
        if (is_skipped_dir_name(name)) continue;
        if (prune && prune(path)) continue;
        subdirs.push_back(std::move(path));
        continue;
      }
      visit(WalkEntry{path, name, parent_name, dir_fd});
    }
    // Depth first, subdirectories in listing order.
    for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) pending.push_back(std::move(*it));
  }
}

}  // namespace tk::sources
