#pragma once
// Sources kept one folder or one document per conversation in a fixed place:
// the task folders of the editor extensions Cline and Roo Code below each
// editor's globalStorage, Cline's newer session store, Continue's sessions
// and Amp's threads. Metadata only, like the rest of discovery.

#include <string>
#include <vector>

#include "records.hpp"
#include "sources/discovery.hpp"

namespace tk::sources {

// The editors whose configuration folders (below ~/.config) hold an
// extension's globalStorage.
inline constexpr const char* kEditorConfigFolders[] = {"Code", "Code - Insiders", "VSCodium", "Cursor"};

// Cline: <globalStorage>/saoudrizwan.claude-dev/tasks/<id>/api_conversation_history.json
// and ~/.cline/data/sessions/<id>/<id>.messages.json. A task migrated from the
// first layout to the second keeps its id and is listed once, from the second.
std::vector<LogFile> list_cline_files(const std::string& home);
// Roo Code: <globalStorage>/rooveterinaryinc.roo-cline/tasks/<id>/api_conversation_history.json.
std::vector<LogFile> list_roo_code_files(const std::string& home);
// Continue: ~/.continue/sessions/<id>.json, its index sessions.json left out.
std::vector<LogFile> list_continue_files(const std::string& home);
// Amp: ~/.local/share/amp/threads/T-<id>.json.
std::vector<LogFile> list_amp_files(const std::string& home);
// DeepSeek TUI: ~/.deepseek/sessions/<id>.json and, since its renaming to
// CodeWhale, ~/.codewhale/sessions/<id>.json.
std::vector<LogFile> list_deepseek_tui_files(const std::string& home);

// The folders those four listings read that exist now, with their agents:
// what a scope must lead into for them, and what the watcher watches.
std::vector<AgentRoot> document_roots(const std::string& home);

}  // namespace tk::sources
