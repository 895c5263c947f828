#pragma once
// The blocking operations behind list_log_files, read_log_file and
// read_subagent_logs, run on a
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

// A sub-agent's log read for its parent: where, and its text.
struct SubagentLog {
  std::string path;
  std::string text;
};
// The sub-agent logs of an agent's parent log that the reading rules admit
// and that could be read; none when it has none.
std::vector<SubagentLog> read_subagent_logs_blocking(const std::string& agent, const std::string& path);

}  // namespace tk
