#pragma once
// Whether the program's file belongs to the package manager. Such a file is
// updated by the package manager alone: the updater only tells the user that
// a new version exists and never tries to replace it.

#include <string>

namespace tk::shell {

inline constexpr const char* kDpkgInfoDir = "/var/lib/dpkg/info";

// True when `path` lies under /usr or is listed by an installed dpkg package
// (a line of one of the "*.list" files in `dpkg_info`). Nothing is run: the
// lists are read as files, so the path never reaches a shell. Reads every
// list, so it belongs on a worker thread.
bool is_package_managed(const std::string& path, const std::string& dpkg_info = kDpkgInfoDir);

}  // namespace tk::shell
