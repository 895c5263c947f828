#include "sources/log_files.hpp"

#include "sources/discovery.hpp"
#include "sources/reading.hpp"

namespace tk {

std::vector<LogFile> list_log_files_blocking() { return sources::list_log_files(); }

std::vector<LogFile> list_log_files_within_blocking(const std::vector<std::string>& scopes) {
  const sources::SourceScopes within(scopes);
  return sources::list_log_files(&within);
}

Result<std::string> read_log_file_blocking(const std::string& path) { return sources::read_log_file(path); }

}  // namespace tk
