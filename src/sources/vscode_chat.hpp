#pragma once
// VS Code's chat sessions (Copilot Chat): one file per conversation, a full
// snapshot (".json") or an operation log (".jsonl", current when both exist
// for one id), kept per workspace below workspaceStorage/<hash>/chatSessions
// and, for windows without a folder, in globalStorage/emptyWindowChatSessions.
// Metadata only, like the rest of discovery.

#include <string>
#include <vector>

#include "records.hpp"
#include "sources/discovery.hpp"

namespace tk::sources {

// The editors whose configuration folders (below ~/.config) keep these chats.
inline constexpr const char* kChatEditorFolders[] = {"Code", "Code - Insiders", "VSCodium"};

std::vector<LogFile> list_vscode_chat_files(const std::string& home);

// The folders that listing reads that exist now: what a scope must lead into
// for it, and what the watcher watches.
std::vector<AgentRoot> vscode_chat_roots(const std::string& home);

}  // namespace tk::sources
