#pragma once
// Which file a path names right now (device and inode), to notice a file
// that was moved aside, deleted or replaced under the same name.

#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace tk {

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

enum class LinkHandling { follow, entry_itself };

// Nothing when the path is empty or names nothing.
inline std::optional<FileIdentity> file_identity(const std::string& path, LinkHandling links = LinkHandling::follow) {
  struct stat st {};
  if (path.empty()) return std::nullopt;
  const int status = links == LinkHandling::follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (status != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

// A directory, or a link to one.
inline bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tk
