/*
 * Finds chat files below each editor's folder and keeps one per session. vscode_chat_roots
 * supplies the existing roots, list_vscode_chat_files picks the depth and folder name that fit
 * each root, and add_chat_files settles between a snapshot and an operation log. The shared map is
 * keyed by folder and session id, so its order, not the walk's, is the order of the result.
 */
#include "sources/vscode_chat.hpp"

#include <map>
#include <string_view>

#include "agents/registry.hpp"
#include "sources/home.hpp"
#include "sources/walk.hpp"
#include "util/utf8.hpp"
#include "util/file_identity.hpp"

namespace tk::sources {

namespace {

std::string user_folder(const std::string& home, const char* editor) {
  return join_path(join_path(join_path(home, ".config"), editor), "User");
}

// The session id a chat file is named by, or nothing for any other file.
std::string_view session_stem(std::string_view name) {
  // An empty answer makes the caller skip the file; the bare names ".json" and ".jsonl" end up
  // there too.
  if (!utf8::is_valid(name)) return {};
  if (name.ends_with(".jsonl")) return name.substr(0, name.size() - 6);
  if (name.ends_with(".json")) return name.substr(0, name.size() - 5);
  return {};
}

// The chat files of one folder, by session id: the operation log wins over
// the older snapshot of the same session.
void add_chat_files(std::map<std::string, LogFile, std::less<>>& found, const WalkEntry& entry) {
  const std::string_view stem = session_stem(entry.name);
  if (stem.empty()) return;
  // The folder is part of the key, so equal ids in two workspaces stay two sessions, while a.json
  // and a.jsonl in one folder share a key.
  std::string key(parent_of(entry.path, entry.name));
  key += '/';
  key += stem;
  const bool log = entry.name.ends_with(".jsonl");
  const auto known = found.find(key);
  // An entry already found is replaced only when it is a snapshot and the new file is a log. The
  // result is therefore the same whichever of the two the walk meets first.
  if (known != found.end() && !(log && !known->second.path.ends_with(".jsonl"))) return;
  found.insert_or_assign(std::move(key), file_log(agents::id::kVscodeCopilot, entry.path, entry.metadata()));
}

// Walks `root` down to `depth` folder levels, visiting files only in folders
// named `folder` (any folder when empty).
void walk_chat_folders(const std::string& root, std::size_t depth, std::string_view folder,
                       std::map<std::string, LogFile, std::less<>>& found) {
  // Counts the slashes after the root. At depth 2, <root>/h/chatSessions has two and is entered,
  // but a folder inside it has three and is pruned. At depth 0 every subfolder is pruned.
  const PruneDir too_deep = [&root, depth](std::string_view dir) {
    if (!dir.starts_with(root) || dir.size() <= root.size()) return true;
    const std::string_view below = dir.substr(root.size());
    return static_cast<std::size_t>(std::count(below.begin(), below.end(), '/')) > depth;
  };
  walk_entries(
      root,
      [&](const WalkEntry& entry) {
        if (!folder.empty() && entry.parent_name != folder) return;
        // With no folder name given, only files directly in the root count.
        if (folder.empty() && parent_of(entry.path, entry.name) != root) return;
        add_chat_files(found, entry);
      },
      too_deep);
}

}  // namespace

std::vector<LogFile> list_vscode_chat_files(const std::string& home) {
  std::map<std::string, LogFile, std::less<>> found;
  for (const AgentRoot& root : vscode_chat_roots(home)) {
    // The choice rests on the path's ending, so it must stay in step with the names
    // vscode_chat_roots builds.
    if (root.path.ends_with("/workspaceStorage")) {
      walk_chat_folders(root.path, 2, "chatSessions", found);
    } else {
      walk_chat_folders(root.path, 0, {}, found);
    }
  }
  std::vector<LogFile> logs;
  logs.reserve(found.size());
  for (auto& [key, log] : found) logs.push_back(std::move(log));
  return logs;
}

std::vector<AgentRoot> vscode_chat_roots(const std::string& home) {
  std::vector<AgentRoot> roots;
  for (const char* editor : kChatEditorFolders) {
    const std::string user = user_folder(home, editor);
    roots.push_back(AgentRoot{std::string(agents::id::kVscodeCopilot), join_path(user, "workspaceStorage")});
    roots.push_back(AgentRoot{std::string(agents::id::kVscodeCopilot), join_path(user, "globalStorage/emptyWindowChatSessions")});
  }
  std::erase_if(roots, [](const AgentRoot& root) { return !is_directory(root.path); });
  return roots;
}

}  // namespace tk::sources
