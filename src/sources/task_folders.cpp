/*
 * Lists the conversation files of agents that keep them at most one folder below a fixed root.
 * Each listing checks that its root exists, walks it with walk_two_levels, filters by file name
 * and by the folder holding the file, and turns what is left into LogFile records through
 * file_log. Cline's listing joins two stores and must read the newer one first to know which older
 * tasks to leave out. document_roots names the same roots separately, so a root added to a listing
 * has to be added there too.
 */
#include "sources/task_folders.hpp"

#include <set>
#include <string_view>

#include "sources/discovery.hpp"
#include "sources/home.hpp"
#include "sources/walk.hpp"
#include "util/utf8.hpp"
#include "util/file_identity.hpp"

namespace tk::sources {

namespace {

// Visits the regular files of `root` and of its direct subfolders only.
void walk_two_levels(const std::string& root, const VisitFile& visit) {
  // True keeps the walk out of a folder. With the root /h/tasks, /h/tasks/a is entered, while
  // /h/tasks/a/b has a second slash after the root and is pruned. The size test comes first, so
  // reading the character at root.size() stays within the string.
  const PruneDir deeper = [&root](std::string_view dir) {
    return dir.size() <= root.size() + 1 || !dir.starts_with(root) || dir[root.size()] != '/' ||
           dir.find('/', root.size() + 1) != std::string_view::npos;
  };
  walk_entries(root, visit, deeper);
}

struct TaskFile {
  std::string id;
  LogFile log;
};

// <root>/<id>/api_conversation_history.json for every task folder.
std::vector<TaskFile> task_histories(const std::string& root, std::string_view agent) {
  std::vector<TaskFile> found;
  if (!is_directory(root)) return found;
  walk_two_levels(root, [&](const WalkEntry& entry) {
    // A history file lying directly in the root belongs to no task folder, so there is no id to
    // give it.
    if (entry.name != "api_conversation_history.json" || parent_of(entry.path, entry.name) == root) return;
    found.push_back(TaskFile{path_text(entry.parent_name), file_log(agent, entry.path, entry.metadata())});
  });
  return found;
}

constexpr std::string_view kClineExtension = "saoudrizwan.claude-dev";
constexpr std::string_view kRooCodeExtension = "rooveterinaryinc.roo-cline";

// For the editor "Code" this gives <home>/.config/Code/User/globalStorage/<extension>/tasks.
// document_roots uses the same function, so the listed and the reported folders match.
std::string tasks_root(const std::string& home, const char* editor, std::string_view extension) {
  return join_path(join_path(join_path(join_path(join_path(home, ".config"), editor), "User/globalStorage"), extension),
                   "tasks");
}

// Joins the tasks of all the editors in the order of kEditorConfigFolders. An editor that is not
// installed adds nothing, since task_histories returns an empty list for a missing root.
std::vector<TaskFile> editor_tasks(const std::string& home, std::string_view extension, std::string_view agent) {
  std::vector<TaskFile> found;
  for (const char* editor : kEditorConfigFolders) {
    for (TaskFile& task : task_histories(tasks_root(home, editor, extension), agent)) found.push_back(std::move(task));
  }
  return found;
}

}  // namespace

std::vector<LogFile> list_cline_files(const std::string& home) {
  std::vector<LogFile> logs;
  // Ids found in the session store. The set must be complete before the editors' tasks are looked
  // at, so the two loops cannot change places.
  std::set<std::string, std::less<>> migrated;
  const std::string sessions = join_path(home, ".cline/data/sessions");
  if (is_directory(sessions)) {
    walk_two_levels(sessions, [&](const WalkEntry& entry) {
      constexpr std::string_view kSuffix = ".messages.json";
      if (!entry.name.ends_with(kSuffix) || parent_of(entry.path, entry.name) == sessions) return;
      // Sub-agents' files sit beside the session's own, under other names.
      if (entry.name.substr(0, entry.name.size() - kSuffix.size()) != entry.parent_name) return;
      // The id goes through path_text as TaskFile's id does, so that both spell the same folder
      // name alike when they are compared.
      migrated.insert(path_text(entry.parent_name));
      logs.push_back(file_log(agents::id::kCline, entry.path, entry.metadata()));
    });
  }
  for (TaskFile& task : editor_tasks(home, kClineExtension, agents::id::kCline)) {
    if (!migrated.contains(task.id)) logs.push_back(std::move(task.log));
  }
  return logs;
}

std::vector<LogFile> list_roo_code_files(const std::string& home) {
  std::vector<LogFile> logs;
  for (TaskFile& task : editor_tasks(home, kRooCodeExtension, agents::id::kRooCode)) logs.push_back(std::move(task.log));
  return logs;
}

std::vector<LogFile> list_continue_files(const std::string& home) {
  std::vector<LogFile> logs;
  const std::string root = join_path(home, ".continue/sessions");
  if (!is_directory(root)) return logs;
  walk_two_levels(root, [&](const WalkEntry& entry) {
    // The walk also visits files one folder down; comparing the parent with the root leaves only
    // the root's own files.
    if (parent_of(entry.path, entry.name) != root || !utf8::is_valid(entry.name)) return;
    // The bare name ".json" would leave an empty session id.
    if (!entry.name.ends_with(".json") || entry.name == "sessions.json" || entry.name == ".json") return;
    logs.push_back(file_log(agents::id::kContinue, entry.path, entry.metadata()));
  });
  return logs;
}

std::vector<LogFile> list_amp_files(const std::string& home) {
  std::vector<LogFile> logs;
  const std::string root = join_path(home, ".local/share/amp/threads");
  if (!is_directory(root)) return logs;
  walk_two_levels(root, [&](const WalkEntry& entry) {
    // Threads are taken from the root alone, so a matching name in a subfolder is not listed.
    if (parent_of(entry.path, entry.name) != root || !utf8::is_valid(entry.name)) return;
    if (!entry.name.starts_with("T-") || !entry.name.ends_with(".json")) return;
    logs.push_back(file_log(agents::id::kAmp, entry.path, entry.metadata()));
  });
  return logs;
}

// DeepSeek TUI's older home and CodeWhale's, the same program renamed.
constexpr const char* kDeepseekTuiFolders[] = {".deepseek/sessions", ".codewhale/sessions"};

std::vector<LogFile> list_deepseek_tui_files(const std::string& home) {
  std::vector<LogFile> logs;
  for (const char* folder : kDeepseekTuiFolders) {
    const std::string root = join_path(home, folder);
    // A missing folder skips only itself: someone who has just the newer folder still gets its
    // sessions.
    if (!is_directory(root)) continue;
    // Only the folder's own documents: its checkpoints live in a subfolder.
    walk_two_levels(root, [&](const WalkEntry& entry) {
      if (parent_of(entry.path, entry.name) != root || !utf8::is_valid(entry.name)) return;
      if (!entry.name.ends_with(".json") || entry.name == ".json") return;
      logs.push_back(file_log(agents::id::kDeepseekTui, entry.path, entry.metadata()));
    });
  }
  return logs;
}

// Roots are collected for every editor and store first and filtered by existence at the end. The
// answer holds for the moment of the call: a folder created later appears only when this is called
// again.
std::vector<AgentRoot> document_roots(const std::string& home) {
  std::vector<AgentRoot> roots;
  for (const char* editor : kEditorConfigFolders) {
    roots.push_back(AgentRoot{std::string(agents::id::kCline), tasks_root(home, editor, kClineExtension)});
    roots.push_back(AgentRoot{std::string(agents::id::kRooCode), tasks_root(home, editor, kRooCodeExtension)});
  }
  roots.push_back(AgentRoot{std::string(agents::id::kCline), join_path(home, ".cline/data/sessions")});
  roots.push_back(AgentRoot{std::string(agents::id::kContinue), join_path(home, ".continue/sessions")});
  roots.push_back(AgentRoot{std::string(agents::id::kAmp), join_path(home, ".local/share/amp/threads")});
  for (const char* folder : kDeepseekTuiFolders) {
    roots.push_back(AgentRoot{std::string(agents::id::kDeepseekTui), join_path(home, folder)});
  }
  std::erase_if(roots, [](const AgentRoot& root) { return !is_directory(root.path); });
  return roots;
}

}  // namespace tk::sources
