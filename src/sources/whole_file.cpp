/*
 * Opens first and checks the open descriptor afterwards, so the type and size tested belong to the
 * very file that is read.
 */
#include "sources/whole_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/file_descriptor.hpp"

namespace tk::sources {

std::optional<std::string> read_whole_file_at(int dir_fd, const std::string& name, std::size_t limit) {
  // O_NONBLOCK keeps the open from waiting on a named pipe, which the regular-file test then
  // refuses.
  const FileDescriptor fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > limit) {
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t used = 0;
  while (used < text.size()) {
    const ssize_t got = ::read(fd.get(), text.data() + used, text.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    used += static_cast<std::size_t>(got);
  }
  // A file that shrank after fstat gives fewer bytes than expected; the unused zero bytes are cut
  // off.
  text.resize(used);
  return text;
}

}  // namespace tk::sources
