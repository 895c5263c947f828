#pragma once
// The blocking operations behind list_log_files and read_log_file, run on a
// worker thread (or in threadkeep-invoke).

#include <string>
#include <vector>

#include "records.hpp"
#include "util/result.hpp"

namespace tk {

// Discovery never fails: every problem only removes sources.
std::vector<LogFile> list_log_files_blocking();
// The sources inside the given scopes (paths, or "opencode://" / "copilot://").
std::vector<LogFile> list_log_files_within_blocking(const std::vector<std::string>& scopes);
Result<std::string> read_log_file_blocking(const std::string& path);

}  // namespace tk
