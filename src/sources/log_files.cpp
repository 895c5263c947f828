#include "sources/log_files.hpp"

#include <algorithm>
#include <unordered_set>

#include "archive/kept_copies.hpp"
#include "sources/discovery.hpp"
#include "sources/reading.hpp"
#include "sources/subagents.hpp"

namespace tk {

namespace {

// The kept sources in scope that the listing did not find are listed too,
// marked kept and with the stamp they were kept with: the scan sees them as
// the sources it cached (or, into a rebuilt cache, as new ones it reads
// from their copies), and the session stays.
std::vector<LogFile> with_kept_sources(std::vector<LogFile> files, const sources::SourceScopes* within) {
  std::unordered_set<std::string> listed;
  listed.reserve(files.size());
  for (const LogFile& file : files) listed.insert(file.path);
  const auto gone = archive::reconcile_listing([&](const std::string& path) { return listed.contains(path); },
                                               [&](const std::string& path) { return !within || within->covers(path); });
  if (gone.empty()) return files;
  for (const archive::KeptSource& source : gone) {
    files.push_back(LogFile{source.agent, source.path, source.stamp, std::nullopt, true});
  }
  std::ranges::sort(files, {}, &LogFile::path);
  return files;
}

}  // namespace

std::vector<LogFile> list_log_files_blocking() { return with_kept_sources(sources::list_log_files(), nullptr); }

std::vector<LogFile> list_log_files_within_blocking(const std::vector<std::string>& scopes) {
  const sources::SourceScopes within(scopes);
  return with_kept_sources(sources::list_log_files(&within), &within);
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
