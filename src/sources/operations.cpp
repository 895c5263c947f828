/*
 * Forwards the two blocking log operations, listing and reading, to the sources layer, adding
 * nothing itself.
 */
#include "operations.hpp"

#include "sources/discovery.hpp"
#include "sources/reading.hpp"

namespace tk {

std::vector<LogFile> list_log_files_blocking() { return sources::list_log_files(); }

Result<std::string> read_log_file_blocking(const std::string& path) { return sources::read_log_file(path); }

}  // namespace tk
