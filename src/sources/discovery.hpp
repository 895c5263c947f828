#pragma once
// Discovery: every session source of the agents with its change
// stamp. It reads directory listings, file metadata and two columns per
// database session; it never reads a log's content and never fails (every
// problem only removes sources).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "agents/registry_table.hpp"
#include "records.hpp"

namespace tk::sources {

inline constexpr std::size_t kAnyDepth = agents::kAnyDepth;

struct AgentRoot {
  std::string agent;
  std::string path;
  // The deepest folder level below the root in which the agent writes its
  // logs (0: the root's own files), for watching; deeper folders are polled.
  std::size_t log_depth = kAnyDepth;
};

// The folder level of `agent`'s logs below its roots, as above (the
// registry's logDepth).
std::size_t log_depth_of(std::string_view agent);

// "f:" + modification milliseconds + ":" + size, or "f:0:0" without metadata.
// A listed parent log's stamp goes on with ";" + the count, latest
// modification milliseconds and total size of its sub-agents' logs
// (sources/subagents.hpp), when it has any.
LogFile file_log(std::string_view agent, std::string_view path);
// The same from metadata already read (nothing means it could not be read).
LogFile file_log(std::string_view agent, std::string_view path, const std::optional<struct stat>& metadata);

// Milliseconds + ":" + size of a file, or nothing when its metadata cannot be
// read or its modification time lies before 1970 or cannot be represented.
std::optional<std::string> file_witness(const std::string& path);

// Modification time in milliseconds since 1970, or nothing before 1970 or on
// overflow.
std::optional<std::int64_t> modification_ms(const struct stat& metadata);

// Appends home/NAME/subfolder for every home entry NAME that begins with
// `prefix`, contains neither "backup" nor "fallback", is a directory and is
// not already a root of any agent.
void add_variant_roots(std::vector<AgentRoot>& roots, const std::string& home, std::string_view agent,
                       std::string_view prefix, std::string_view subfolder);

// DeepSeek Harness: one chosen file per session directory.
std::vector<LogFile> list_dsh_files(const std::string& home);
// Gemini CLI: the session files inside "chats" folders below .gemini/tmp.
std::vector<LogFile> list_gemini_files(const std::string& home);

struct CopilotEventLog {
  std::string session_id;  // the folder name, or the file name without ".jsonl"
  LogFile log;
};

// Copilot CLI event logs below .copilot/session-state: "<id>/events.jsonl"
// and "<id>.jsonl". A session with both is listed once, from its folder.
std::vector<CopilotEventLog> list_copilot_event_logs(const std::string& home);

// Parts of the home that changed: directory or file paths as the walks
// form them (a root joined with the names below it), or a database's
// pseudo-path prefix "opencode://" or "copilot://".
class SourceScopes {
 public:
  explicit SourceScopes(std::vector<std::string> scopes);
  // The path is a scope or lies below one.
  [[nodiscard]] bool covers(std::string_view path) const;
  // The directory is covered or holds a scope below it, so a walk must enter it.
  [[nodiscard]] bool leads_to(std::string_view dir) const;
  [[nodiscard]] bool has(std::string_view exact) const;

 private:
  std::vector<std::string> scopes_;
};

// The whole listing, sorted by the bytes of `path`; with `within`, only the
// sources inside those scopes, by the same rules.
std::vector<LogFile> list_log_files(const SourceScopes* within = nullptr);

// What discovery walks and opens, for watching: every agent root and folder
// of the registry that exists now, the task and document folders, and the
// agents' database files that exist.
struct WatchedLocations {
  std::string home;
  std::vector<AgentRoot> trees;
  std::vector<AgentRoot> databases;  // each agent database's file path
};
WatchedLocations watched_locations();

// The extension is the text after the last dot; a name whose only dot is its
// first character has none.
bool has_jsonl_extension(std::string_view name);

}  // namespace tk::sources
