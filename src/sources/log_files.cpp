#include "sources/log_files.hpp"

#include "sources/discovery.hpp"
#include "sources/reading.hpp"
#include "sources/subagents.hpp"

namespace tk {

std::vector<LogFile> list_log_files_blocking() { return sources::list_log_files(); }

std::vector<LogFile> list_log_files_within_blocking(const std::vector<std::string>& scopes) {
  const sources::SourceScopes within(scopes);
  return sources::list_log_files(&within);
}

Result<std::string> read_log_file_blocking(const std::string& path) { return sources::read_log_file(path); }

std::vector<SubagentLog> read_subagent_logs_blocking(const std::string& agent, const std::string& path) {
  std::vector<SubagentLog> logs;
  for (std::string& sub : sources::subagent_logs_of(agent, path)) {
    if (auto text = sources::read_log_file(sub)) logs.push_back({std::move(sub), std::move(text).value()});
  }
  return logs;
}

}  // namespace tk
