/*
 * Reads and writes files through raw descriptors and turns failures into messages that name the
 * path. A replaced file goes through a temporary name and a rename, while an append goes straight
 * to its target; both send their bytes through write_all. Flush::now costs one fdatasync per file,
 * and Flush::later leaves the flush to a sync_folder call by the caller.
 */
#include "archive/durable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "util/file_descriptor.hpp"

namespace tk::archive {

namespace {

// Reads errno, so it must run before another call can change it.
std::string os_error(const std::string& what, const std::string& path) {
  return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

// A write may take only part of the bytes, so the view is trimmed by what went out: if 4 of 10 are
// written, the next call sends the other 6.
Status write_all(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("write", path));
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return ok_status();
}

}  // namespace

Status write_file_durably(const std::string& path, std::string_view bytes, Flush flush) {
  // A name of its own per write: two threads may keep the same bytes at once.
  static std::atomic<std::uint64_t> writes{0};
  // The temporary stays in the target's folder, so the rename stays on one file system. The
  // process id keeps processes apart, the counter threads.
  const std::string temporary = path + std::string(kTemporarySuffix) + std::to_string(::getpid()) + "-" +
                                std::to_string(writes.fetch_add(1));
  {
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return fail(os_error("create", temporary));
    if (Status wrote = write_all(fd.get(), bytes, temporary); !wrote) {
      ::unlink(temporary.c_str());
      return wrote;
    }
    if (flush == Flush::now && ::fdatasync(fd.get()) != 0) {
      // The message is built before the unlink, which could overwrite errno.
      Status failed = fail(os_error("flush", temporary));
      ::unlink(temporary.c_str());
      return failed;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    Status failed = fail(os_error("rename", temporary));
    ::unlink(temporary.c_str());
    return failed;
  }
  return ok_status();
}

Status append_durably(const std::string& path, std::string_view bytes, Flush flush) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return fail(os_error("open", path));
  if (Status wrote = write_all(fd.get(), bytes, path); !wrote) return wrote;
  if (flush == Flush::now && ::fdatasync(fd.get()) != 0) return fail(os_error("flush", path));
  return ok_status();
}

Status sync_folder(const std::string& dir) {
  FileDescriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return fail(os_error("open", dir));
  if (::syncfs(fd.get()) != 0) return fail(os_error("flush", dir));
  return ok_status();
}

Result<std::string> read_whole_file(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return fail(os_error("open", path));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("cannot read " + path + ": not a regular file");
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t used = 0;
  for (;;) {
    // The size from fstat is only a first guess, since the file may grow. The end shows as a read
    // of 0, which needs free room: a 100-byte file gets a buffer of 65636, reads 0 and is cut back
    // to 100.
    if (used == out.size()) out.resize(out.size() + 65536);
    const ssize_t got = ::read(fd.get(), out.data() + used, out.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("read", path));
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  out.resize(used);
  return out;
}

Status make_private_folder(const std::string& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return fail("cannot create " + dir + ": " + error.message());
  // Narrows a folder that existed already too; parents keep the mode they have.
  if (::chmod(dir.c_str(), 0700) != 0) return fail(os_error("protect", dir));
  return ok_status();
}

}  // namespace tk::archive
