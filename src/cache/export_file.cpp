// write_export: one finished document written directly inside the folder the
// user picked. The name checks run before anything touches the disk, so a
// refused name never creates the folder either.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "cache/normalize.hpp"
#include "operations.hpp"
#include "util/file_descriptor.hpp"
#include "util/utf8.hpp"

namespace tk {

namespace {

// Any of these could make the name reach another folder (or, for NUL, cut the
// path short at the system call).
bool is_acceptable_filename(std::string_view name) {
  if (name.empty()) return false;
  if (name.find_first_of(std::string_view("/\\:\0", 4)) != std::string_view::npos) return false;
  return name.find("..") == std::string_view::npos;
}

std::string os_error(int code) { return std::strerror(code); }

std::string with_replacement_characters(std::string_view text) {
  if (utf8::is_valid(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = utf8::sequence_length(text, i);
    if (length == 0) {
      utf8::append(out, U'\uFFFD');
      ++i;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

Status write_whole_file(const std::string& path, std::string_view content) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (file.get() < 0) return fail(os_error(errno));
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(file.get(), content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  if (file.close() != 0) return fail(os_error(errno));
  return ok_status();
}

}  // namespace

Result<std::string> write_export_blocking(const std::string& dir, const std::string& filename,
                                          const std::string& content) {
  if (is_blank(dir)) return fail("invalid export folder");  // empty once white space is trimmed
  if (!is_acceptable_filename(filename)) return fail("invalid filename");
  // A NUL inside the folder would silently cut the path at the system call
  // and write somewhere else; the system's own answer for such a path.
  if (dir.find('\0') != std::string::npos) return fail(os_error(EINVAL));

  const std::string path = dir + "/" + filename;

  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return fail(error.message());

  if (Status written = write_whole_file(path, content); !written) return written.failure();
  return with_replacement_characters(path);
}

}  // namespace tk
