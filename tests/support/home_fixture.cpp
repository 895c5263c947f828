/*
 * Gives a test its own home folder and the means to fill it. TempHome makes the folder and then
 * points the environment at it through ScopedEnv members, whose destructors put the old values
 * back. Paths given to its helpers are relative to that folder. The environment belongs to the
 * whole process, so overlapping fixtures must end in reverse order of their start.
 */
#include "support/home_fixture.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zstd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "util/sqlite.hpp"

namespace tk::testing {

namespace fs = std::filesystem;

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is copied, since setenv may invalidate the pointer from getenv. An empty value
  // is saved as set; saved_ stays without a value only for an unset variable.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

namespace {
std::string make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "tk-home-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs the string's writable buffer.
  if (::mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    return {};
  }
  return pattern;
}
}  // namespace

// root_ is declared first in the class, so it is ready when home_ takes its value.
TempHome::TempHome()
    : root_(make_temp_dir()),
      home_("HOME", root_),
      profile_("USERPROFILE", std::nullopt),
      xdg_("XDG_DATA_HOME", std::nullopt) {}

TempHome::~TempHome() {
  std::error_code ignored;
  // Runs before the members are destroyed, so the folder goes while HOME still names it; the error
  // code keeps remove_all from throwing on a file system error in a destructor.
  fs::remove_all(root_, ignored);
}

std::string TempHome::at(std::string_view relative) const { return root_ + "/" + std::string(relative); }

std::string TempHome::write(std::string_view relative, std::string_view content) const {
  const std::string full = at(relative);
  fs::create_directories(fs::path(full).parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  EXPECT_TRUE(out.good()) << full;
  return full;
}

std::string TempHome::mkdir(std::string_view relative) const {
  const std::string full = at(relative);
  fs::create_directories(full);
  return full;
}

std::string TempHome::link(std::string_view relative, const std::string& target) const {
  const std::string full = at(relative);
  fs::create_directories(fs::path(full).parent_path());
  EXPECT_EQ(::symlink(target.c_str(), full.c_str()), 0) << full;
  return full;
}

void TempHome::set_mtime(std::string_view relative, std::int64_t seconds, long nanos) const {
  // Access and modification time get the same value; with NOFOLLOW a link's own times change, not
  // its target's.
  const struct timespec times[2] = {{static_cast<time_t>(seconds), nanos}, {static_cast<time_t>(seconds), nanos}};
  EXPECT_EQ(::utimensat(AT_FDCWD, at(relative).c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << relative;
}

std::string zstd_compress(std::string_view text, int level, bool declare_size) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, declare_size ? 1 : 0);
  // Starts at the largest size the frame can need and is cut to the size written, or to nothing on
  // an error.
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t size = ZSTD_compress2(context.get(), out.data(), out.size(), text.data(), text.size());
  EXPECT_FALSE(ZSTD_isError(size));
  out.resize(ZSTD_isError(size) ? 0 : size);
  return out;
}

void sql(const std::string& db_path, const std::string& statements) {
  auto db = sqlite::Database::open(db_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // ASSERT returns from this function only, so a caller carries on after a failure.
  ASSERT_TRUE(db.ok()) << db.error();
  (void)db->set_busy_timeout(5000);
  const auto done = db->exec(statements);
  ASSERT_TRUE(done.ok()) << done.error() << "\n" << statements;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::map<std::string, std::string> tree_fingerprint(const std::string& root) {
  std::map<std::string, std::string> prints;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const std::string path = it->path().string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    std::ostringstream print;
    print << (S_ISDIR(st.st_mode) ? "dir" : S_ISLNK(st.st_mode) ? "link" : "file") << " size=" << st.st_size
          << " mtime=" << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) {
      const std::string content = read_file(path);
      // std::hash is only promised to repeat within one run of the program, so prints can be
      // compared within that run but not stored for another.
      print << " hash=" << std::hash<std::string>{}(content);
    }
    if (S_ISDIR(st.st_mode)) {
      // A directory's own mtime changes when an entry is created inside it.
      print << " entries=" << std::distance(fs::directory_iterator(path), fs::directory_iterator());
    }
    // Keys keep the leading slash: with root /tmp/h, /tmp/h/a/b becomes /a/b. The map's order
    // hides the order of the directory read.
    prints[path.substr(root.size())] = print.str();
  }
  return prints;
}

}  // namespace tk::testing
