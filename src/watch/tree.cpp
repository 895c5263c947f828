#include "watch/tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>

#include "sources/home.hpp"
#include "sources/walk.hpp"
#include "util/file_identity.hpp"

namespace tk::watch {

namespace {

using DirPtr = std::unique_ptr<DIR, int (*)(DIR*)>;

// Visits the entries below `dir` depth first; `visit` sees the entry's path,
// metadata (links not followed), the level of the folder holding it (0:
// `dir`) and that folder's ancestor `key_depth` levels below `dir` (empty
// above that level), and answers whether to enter it. Files of folders above
// `stat_depth` are passed over unread when the listing names their kind.
struct Visited {
  const std::string& path;
  const struct stat& st;
  std::size_t depth;
  const std::string& key;
};
void visit_tree(const std::string& dir, std::size_t stat_depth, std::size_t key_depth,
                const std::function<bool(const Visited&)>& visit) {
  struct Pending {
    std::string path;
    std::size_t depth;
    std::string key;
  };
  std::vector<Pending> pending{{dir, 0, key_depth == 0 ? dir : std::string()}};
  while (!pending.empty()) {
    const Pending current = std::move(pending.back());
    pending.pop_back();
    DirPtr handle(::opendir(current.path.c_str()), ::closedir);
    if (!handle) continue;
    const int fd = ::dirfd(handle.get());
    while (const dirent* entry = ::readdir(handle.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (current.depth < stat_depth && entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
      struct stat st {};
      if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      std::string path = sources::join_path(current.path, name);
      const bool enter = visit(Visited{path, st, current.depth, current.key});
      if (!enter || !S_ISDIR(st.st_mode) || sources::is_skipped_dir_name(name)) continue;
      std::string key = current.depth + 1 == key_depth ? path : current.key;
      pending.push_back(Pending{std::move(path), current.depth + 1, std::move(key)});
    }
  }
}

constexpr std::size_t kNoFiles = static_cast<std::size_t>(-1);

}  // namespace

std::vector<std::string> list_directories(const std::string& root, std::size_t limit, std::size_t max_depth) {
  std::vector<std::string> dirs;
  if (limit == 0 || !is_directory(root)) return dirs;
  dirs.push_back(root);
  visit_tree(root, kNoFiles, 0, [&](const Visited& entry) {
    // The entry lies one level below the folder holding it.
    if (!S_ISDIR(entry.st.st_mode) || dirs.size() >= limit || entry.depth >= max_depth) return false;
    dirs.push_back(entry.path);
    return true;
  });
  return dirs;
}

TreeFingerprints tree_fingerprints(const std::string& root, std::size_t from_depth) {
  // FNV-1a over every entry's path, kind, size and modification time.
  TreeFingerprints prints;
  const auto mix = [](std::uint64_t& hash, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      hash ^= bytes[i];
      hash *= 1099511628211ull;
    }
  };
  if (!is_directory(root)) return prints;
  const std::size_t key_depth = from_depth == 0 ? 0 : from_depth - 1;
  if (from_depth == 0) prints.emplace(root, 14695981039346656037ull);
  visit_tree(root, from_depth, key_depth, [&](const Visited& entry) {
    if (entry.depth < from_depth) return true;
    std::uint64_t& hash = prints.try_emplace(entry.key, 14695981039346656037ull).first->second;
    mix(hash, entry.path.data(), entry.path.size());
    const struct stat& st = entry.st;
    const std::int64_t fields[] = {static_cast<std::int64_t>(st.st_mode & S_IFMT), static_cast<std::int64_t>(st.st_size),
                                   static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
    mix(hash, fields, sizeof fields);
    return true;
  });
  return prints;
}

std::size_t system_watch_budget() {
  // The kernel's common default, when the setting cannot be read.
  std::size_t limit = 8192;
  if (std::FILE* file = std::fopen("/proc/sys/fs/inotify/max_user_watches", "re")) {
    unsigned long long value = 0;
    if (std::fscanf(file, "%llu", &value) == 1 && value > 0) limit = static_cast<std::size_t>(value);
    std::fclose(file);
  }
  return std::max<std::size_t>(1, limit / 4);
}

bool sends_no_events(const std::string& path) {
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) != 0) return true;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE
    case 0x01021997UL:  // 9P
    case 0x73757245UL:  // Coda
    case 0x5346414FUL:  // AFS
    case 0x00C36400UL:  // Ceph
      return true;
    default:
      return false;
  }
}

}  // namespace tk::watch
