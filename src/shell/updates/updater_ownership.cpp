/*
 * Decides from the path alone where it can, and otherwise reads the dpkg lists one by one until a
 * line equals the path; an empty or relative path, or a folder that cannot be opened, gives false.
 */
#include "shell/updates/updater_ownership.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

namespace tk::shell {

namespace {

namespace fs = std::filesystem;

// `line` is one whole line of `text`.
bool has_line(std::string_view text, std::string_view line) {
  // The search resumes one character on because a hit may be part of a longer line. Looking for
  // "/opt/a" in "/opt/ab\n/opt/a", the hit at 0 is followed by 'b' and rejected; the one at 8 ends
  // the text and counts.
  for (std::size_t at = text.find(line); at != std::string_view::npos; at = text.find(line, at + 1)) {
    const std::size_t end = at + line.size();
    if ((at == 0 || text[at - 1] == '\n') && (end == text.size() || text[end] == '\n')) return true;
  }
  return false;
}

bool listed_by_dpkg(const std::string& path, const std::string& dpkg_info) {
  std::error_code error;
  fs::directory_iterator entries(dpkg_info, fs::directory_options::skip_permission_denied, error);
  if (error) return false;
  for (fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) return false;
    const fs::path& list = entries->path();
    if (list.extension() != ".list" || !entries->is_regular_file(error)) continue;
    std::ifstream in(list, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (has_line(text, path)) return true;
  }
  return false;
}

}  // namespace

bool is_package_managed(const std::string& path, const std::string& dpkg_info) {
  if (path.empty() || path.front() != '/') return false;
  if (path.starts_with("/usr/")) return true;
  return listed_by_dpkg(path, dpkg_info);
}

}  // namespace tk::shell
