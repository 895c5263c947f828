// write_export: one finished document written directly inside the folder the
// user picked. The name checks run before anything touches the disk, so a
// refused name never creates the folder either; the file is written whole
// under a temporary name and then renamed over the target.

#include "cache/export_file.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cache/normalize.hpp"
#include "util/file_descriptor.hpp"
#include "util/glib_handles.hpp"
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

Status write_all(int fd, std::string_view content) {
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    written += static_cast<std::size_t>(n);
  }
  return ok_status();
}

// A name in the export folder for the file being written, hidden and not
// derived from the target's name (which may already be as long as a name
// can be).
std::string temporary_name() {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string name = ".threadkeep-export-";
  for (int i = 0; i < 12; ++i) name += kDigits[random() % (sizeof kDigits - 1)];
  return name + ".tmp";
}

// The target name may already hold a link (a session title chosen by a
// log's author can name one), a FIFO or a folder: nothing but a regular file
// is replaced. The text goes to a new file first and is renamed over the
// target only when it is whole, so a full disk leaves the previous export as
// it was; the rename replaces the name itself and never writes through a
// link put there meanwhile.
Status write_whole_file(const std::string& dir, const std::string& filename, const std::string& path,
                        std::string_view content) {
  const FileDescriptor folder(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return fail(os_error(errno));
  struct stat existing {};
  if (::fstatat(folder.get(), filename.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(existing.st_mode)) return fail(path + ": not a regular file");
  } else if (errno != ENOENT) {
    return fail(os_error(errno));
  }

  std::string temporary;
  FileDescriptor file(-1);
  for (int attempt = 0; attempt < 16 && !file.valid(); ++attempt) {
    temporary = temporary_name();
    file = FileDescriptor(::openat(folder.get(), temporary.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!file.valid() && errno != EEXIST) return fail(os_error(errno));
  }
  if (!file.valid()) return fail(os_error(EEXIST));
  Status written = write_all(file.get(), content);
  if (written && file.close() != 0) written = fail(os_error(errno));
  if (written && ::renameat(folder.get(), temporary.c_str(), folder.get(), filename.c_str()) != 0) {
    written = fail(os_error(errno));
  }
  if (!written) ::unlinkat(folder.get(), temporary.c_str(), 0);
  return written;
}

Status check_target(const std::string& dir, const std::string& filename) {
  if (is_blank(dir)) return fail("invalid export folder");  // empty once white space is trimmed
  if (!is_acceptable_filename(filename)) return fail("invalid filename");
  // A NUL inside the folder would silently cut the path at the system call
  // and write somewhere else; the system's own answer for such a path.
  if (dir.find('\0') != std::string::npos) return fail(os_error(EINVAL));
  return ok_status();
}

// GLib's decoder skips characters outside the alphabet, so the text is
// checked first: a damaged image is refused rather than written as noise.
bool is_base64(std::string_view text) {
  if (text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      if (i + 2 < text.size()) return false;
      ++padding;
    } else if (padding > 0 || !(g_ascii_isalnum(c) || c == '+' || c == '/')) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<std::string> write_export_blocking(const std::string& dir, const std::string& filename,
                                          const std::string& content) {
  if (Status target = check_target(dir, filename); !target) return target.failure();

  const std::string path = dir + "/" + filename;

  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return fail(error.message());

  if (Status written = write_whole_file(dir, filename, path, content); !written) return written.failure();
  return with_replacement_characters(path);
}

Result<std::string> append_export_blocking(const std::string& dir, const std::string& filename,
                                           const std::string& content) {
  if (Status target = check_target(dir, filename); !target) return target.failure();
  const std::string path = dir + "/" + filename;
  const FileDescriptor folder(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return fail(os_error(errno));
  // No O_CREAT: the part before this one made the file.
  FileDescriptor file(::openat(folder.get(), filename.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid()) return fail(os_error(errno));
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0) return fail(os_error(errno));
  if (!S_ISREG(opened.st_mode)) return fail(path + ": not a regular file");
  if (Status written = write_all(file.get(), content); !written) return written.failure();
  if (file.close() != 0) return fail(os_error(errno));
  return with_replacement_characters(path);
}

Result<std::string> write_export_base64_blocking(const std::string& dir, const std::string& filename,
                                                 const std::string& base64) {
  if (!is_base64(base64)) return fail("invalid base64 content");
  gsize length = 0;
  const GCharPtr bytes(reinterpret_cast<gchar*>(g_base64_decode(base64.c_str(), &length)));
  return write_export_blocking(dir, filename, std::string(bytes.get(), length));
}

}  // namespace tk
