#include "util/app_dirs.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include <pwd.h>
#include <sys/stat.h>

#include "config.hpp"

namespace tk {

namespace {

// The user's home from the password database, for when HOME is unusable.
std::string password_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  return found->pw_dir != nullptr ? found->pw_dir : "";
}

}  // namespace

std::string home_dir() {
  // A set but empty value is kept: it means the current directory, and
  // paths joined to it stay relative.
  if (const char* home = std::getenv("HOME")) return home;
  if (const char* profile = std::getenv("USERPROFILE")) return profile;
  return ".";
}

Result<std::string> app_data_dir() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    // The cache must not land in whatever directory the program was started
    // from, so only an absolute home counts here.
    std::string home = home_dir();
    if (home.empty() || home[0] != '/') home = password_home();
    if (home.empty() || home[0] != '/') return fail("cannot resolve app data dir: no home directory");
    base = home + "/.local/share";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + config::kApplicationId;
}

Status make_private_dir(const std::string& dir, unsigned leaf_mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return fail(dir + ": " + std::strerror(ENOTDIR));
    // A folder made wider by hand or by an older build is narrowed, never widened.
    if ((st.st_mode & 0777 & ~leaf_mode) != 0) ::chmod(dir.c_str(), st.st_mode & 0777 & leaf_mode);
    return ok_status();
  }
  for (std::size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1)) {
    const std::string parent = dir.substr(0, slash);
    if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return fail(parent + ": " + std::strerror(errno));
  }
  if (::mkdir(dir.c_str(), leaf_mode) != 0 && errno != EEXIST) return fail(dir + ": " + std::strerror(errno));
  ::chmod(dir.c_str(), leaf_mode);  // the umask must not widen or narrow it
  return ok_status();
}

}  // namespace tk
