/*
 * Links a sub-agent's log to its parent's log in both directions. parent_log_of derives the parent
 * from the path, and subagent_logs_of lists candidate folders and keeps the files for which
 * parent_log_of leads back to the same parent, so the two directions cannot disagree. The layout
 * rules differ by agent, and only Cursor's parent depends on which files exist. Nothing is cached:
 * each call looks at the disk again where it needs to.
 */
#include "sources/subagents.hpp"

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>

#include "agents/registry.hpp"

namespace tk::sources {

namespace {

namespace id = agents::id;

constexpr std::string_view kSubagentsFolder = "subagents";
constexpr std::string_view kJsonl = ".jsonl";
constexpr std::string_view kKimiLog = "wire.jsonl";
constexpr std::string_view kKimiMain = "main";

std::string_view folder_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

std::string_view name_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// lstat looks at the link itself, so a symbolic link is not a regular file here even when it
// points to one. A path that cannot be examined counts as no file.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The name must be longer than the suffix: a file called just ".jsonl" has no stem to derive a
// folder from.
bool is_jsonl_name(std::string_view name) { return name.size() > kJsonl.size() && name.ends_with(kJsonl); }

// The entries of a folder that pass `keep`, as full paths, sorted.
template <typename Keep>
std::vector<std::string> entries_of(const std::string& folder, Keep keep) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(folder.c_str());
  // A folder that is missing or cannot be opened gives an empty list, so callers need not test for
  // it first.
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    // This view points into the directory entry and holds only until the next readdir, so `keep`
    // must not store it.
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (auto path = keep(folder + '/' + std::string(name), name)) out.push_back(std::move(*path));
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

// Cursor's parent of <folder>/subagents/<name>.jsonl: <folder>/<folder's
// name>.jsonl (a transcript in a folder of its own), else <folder>.jsonl
// beside the folder, else the folder's one transcript.
std::optional<std::string> cursor_parent(std::string_view folder) {
  std::string inside = std::string(folder) + '/' + std::string(name_of(folder)) + std::string(kJsonl);
  if (is_regular_file(inside)) return inside;
  std::string beside = std::string(folder) + std::string(kJsonl);
  if (is_regular_file(beside)) return beside;
  const std::vector<std::string> others = entries_of(std::string(folder), [](std::string path, std::string_view name) {
    return is_jsonl_name(name) && is_regular_file(path) ? std::optional(std::move(path)) : std::nullopt;
  });
  // With no transcript or several, none can be singled out. The first candidate is then returned
  // although it was not found as a regular file, so has_parent_log can answer false and the log
  // still has a named parent.
  if (others.size() == 1) return others.front();
  return inside;
}

}  // namespace

std::optional<std::string> parent_log_of(std::string_view agent, std::string_view path) {
  const std::string_view folder = folder_of(path);
  if (agent == id::kKimi) {
    // <session>/agents/<agent>/wire.jsonl, <agent> not main.
    const std::string_view agents_folder = folder_of(folder);
    // For /s/agents/a1/wire.jsonl the folder is named a1 and the one above it agents, which gives
    // /s/agents/main/wire.jsonl. The main log itself is refused, or it would be its own parent.
    if (name_of(path) != kKimiLog || name_of(folder) == kKimiMain || name_of(folder).empty() ||
        name_of(agents_folder) != "agents") {
      return std::nullopt;
    }
    return std::string(agents_folder) + '/' + std::string(kKimiMain) + '/' + std::string(kKimiLog);
  }
  if (!is_jsonl_name(name_of(path)) || name_of(folder) != kSubagentsFolder) return std::nullopt;
  const std::string_view owner = folder_of(folder);
  // A path such as subagents/a.jsonl has no session folder above it, so no parent's name can be
  // formed.
  if (owner.empty() || name_of(owner).empty()) return std::nullopt;
  // /p/s1/subagents/a.jsonl has the owner /p/s1 and so the parent /p/s1.jsonl.
  if (agent == id::kClaudeCode) return std::string(owner) + std::string(kJsonl);
  if (agent == id::kCursor) return cursor_parent(owner);
  return std::nullopt;
}

bool has_parent_log(std::string_view agent, std::string_view path) {
  const std::optional<std::string> parent = parent_log_of(agent, path);
  return parent && is_regular_file(*parent);
}

namespace {

// Sorting comes before the cut, so the same files are kept whatever order they were gathered in;
// Cursor's list is joined from two folders and is not sorted as a whole.
std::vector<std::string> bounded(std::vector<std::string> logs) {
  std::sort(logs.begin(), logs.end());
  if (logs.size() > kMaxSubagentLogs) logs.resize(kMaxSubagentLogs);
  return logs;
}

std::vector<std::string> all_subagent_logs_of(std::string_view agent, std::string_view parent_path);

}  // namespace

std::vector<std::string> subagent_logs_of(std::string_view agent, std::string_view parent_path) {
  return bounded(all_subagent_logs_of(agent, parent_path));
}

namespace {

std::vector<std::string> all_subagent_logs_of(std::string_view agent, std::string_view parent_path) {
  if (agent != id::kClaudeCode && agent != id::kCursor && agent != id::kKimi) return {};
  const std::string parent(parent_path);
  // Accepts a candidate only when its derived parent equals `parent` character for character. For
  // Cursor this matters most: a subagents folder beside several transcripts is offered to each of
  // them, but its logs go to the one cursor_parent picks.
  const auto own = [&](std::string path) -> std::optional<std::string> {
    if (!is_regular_file(path) || parent_log_of(agent, path) != parent) return std::nullopt;
    return path;
  };
  if (agent == id::kKimi) {
    const std::string_view main_folder = folder_of(parent_path);
    if (name_of(parent_path) != kKimiLog || name_of(main_folder) != kKimiMain) return {};
    return entries_of(std::string(folder_of(main_folder)), [&](const std::string& folder, std::string_view name) {
      return name == kKimiMain ? std::nullopt : own(folder + '/' + std::string(kKimiLog));
    });
  }
  if (!is_jsonl_name(name_of(parent_path))) return {};
  const auto logs_in = [&](const std::string& folder) {
    return entries_of(folder, [&](std::string path, std::string_view name) {
      return is_jsonl_name(name) ? own(std::move(path)) : std::nullopt;
    });
  };
  // <session>/subagents beside <session>.jsonl (Claude Code, Cursor's flat
  // transcripts); Cursor's transcript in a folder of its own has them beside it.
  const std::string stem_folder = parent.substr(0, parent.size() - kJsonl.size()) + '/' + std::string(kSubagentsFolder);
  if (agent == id::kClaudeCode) return logs_in(stem_folder);
  std::vector<std::string> logs = logs_in(stem_folder);
  // For /p/s1.jsonl the first listing reads /p/s1/subagents and this one /p/subagents. Both are
  // tried because the parent's path alone does not tell which layout is in use.
  for (std::string& log : logs_in(std::string(folder_of(parent_path)) + '/' + std::string(kSubagentsFolder))) {
    logs.push_back(std::move(log));
  }
  return logs;
}

}  // namespace

}  // namespace tk::sources
