#include "util/app_dirs.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include <sys/stat.h>

#include "config.hpp"

namespace tk {

namespace {

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

std::string current_dir() {
  std::string buffer(4096, '\0');
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return ".";
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

}  // namespace

std::string home_dir() {
  if (const char* home = non_empty_env("HOME")) return home;
  if (const char* profile = non_empty_env("USERPROFILE")) return profile;
  return current_dir();
}

Result<std::string> app_data_dir() {
  std::string base;
  if (const char* xdg = non_empty_env("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const std::string home = home_dir();
    if (home.empty()) return fail("cannot resolve app data dir: no home directory");
    base = home + "/.local/share";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/" + config::kApplicationId;
}

Status make_private_dir(const std::string& dir, unsigned leaf_mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return ok_status();
    return fail(dir + ": " + std::strerror(ENOTDIR));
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
