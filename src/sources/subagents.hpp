#pragma once
// Sub-agents' logs: the files some agents write a sub-agent's conversation
// to beside its parent's log (Claude Code: <session>/subagents/*.jsonl beside
// <session>.jsonl; Cursor: subagents/*.jsonl beside the parent transcript;
// Kimi Code: agents/<agent>/wire.jsonl beside agents/main/). They are read
// with their parent, whose stamp covers them; one whose parent log is gone
// is a source of its own.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tk::sources {

// At most this many sub-agent logs are read with one parent (the first by
// path): a folder of many thousands is no sub-agents' a session could hold.
inline constexpr std::size_t kMaxSubagentLogs = 1000;

// The sub-agent logs of a parent log (regular files, never links), sorted
// and at most kMaxSubagentLogs; none for an agent that writes none or a path
// that is no parent's.
std::vector<std::string> subagent_logs_of(std::string_view agent, std::string_view parent_path);

// The parent log a sub-agent log belongs to, by its path alone (whether or
// not that file exists); nothing when the path is no sub-agent's log.
std::optional<std::string> parent_log_of(std::string_view agent, std::string_view path);

// Whether the parent log of a sub-agent log is a regular file on disk.
bool has_parent_log(std::string_view agent, std::string_view path);

}  // namespace tk::sources
