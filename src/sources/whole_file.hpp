#pragma once
// A small regular file read whole, opened without following a link.

#include <cstddef>
#include <optional>
#include <string>

namespace tk::sources {

// `name` below the directory `dir_fd` (AT_FDCWD: a path as it stands), when
// it is a regular file of at most `limit` bytes; nothing otherwise.
std::optional<std::string> read_whole_file_at(int dir_fd, const std::string& name, std::size_t limit);

}  // namespace tk::sources
