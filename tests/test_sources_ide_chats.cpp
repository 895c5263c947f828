// The editors' chat stores and TRAE CLI in a temporary home: which files are
// listed (an operation log over the older snapshot of the same session), and
// which the reading rules admit (the chat files and the workspace's
// workspace.json, nothing else of the editor's storage).

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "sources/log_files.hpp"
#include "sources/reading.hpp"
#include "support/home_fixture.hpp"

namespace {

using tk::testing::TempHome;

std::set<std::pair<std::string, std::string>> listed_files(const TempHome& home) {
  std::set<std::pair<std::string, std::string>> out;
  for (const tk::LogFile& log : tk::list_log_files_blocking()) {
    if (log.path.starts_with(home.path() + "/")) out.emplace(log.agent, log.path.substr(home.path().size() + 1));
  }
  return out;
}

const std::string kWorkspace = ".config/Code/User/workspaceStorage/0f1e2d3c/";
const std::string kEmptyWindow = ".config/Code/User/globalStorage/emptyWindowChatSessions/";

TEST(SourcesIdeChats, ListsOneFilePerChatSessionAndTraeRollouts) {
  TempHome home;
  const std::pair<std::string, const char*> cases[] = {
      {kWorkspace + "chatSessions/a1.json", "vscode-copilot"},
      // Both forms of one session: the operation log is the current one.
      {kWorkspace + "chatSessions/b2.json", nullptr},
      {kWorkspace + "chatSessions/b2.jsonl", "vscode-copilot"},
      {kWorkspace + "workspace.json", nullptr},
      {kWorkspace + "state.vscdb", nullptr},
      {kWorkspace + "chatEditingSessions/c3/state.json", nullptr},
      {kWorkspace + "chatSessions/deeper/d4.json", nullptr},
      {kEmptyWindow + "e5.jsonl", "vscode-copilot"},
      {kEmptyWindow + "old/e6.jsonl", nullptr},
      {".config/Code - Insiders/User/workspaceStorage/9/chatSessions/f7.json", "vscode-copilot"},
      {".config/VSCodium/User/globalStorage/emptyWindowChatSessions/g8.json", "vscode-copilot"},
      // Cursor keeps its own chats in its database, not in these files.
      {".config/Cursor/User/workspaceStorage/9/chatSessions/h9.json", nullptr},
      {".trae/cli/sessions/2026/05/20/rollout-2026-05-20T09-00-00-7c1e.jsonl", "trae-cli"},
      {".trae/cli/archived_sessions/rollout-2026-04-01T08-00-00-1a2b.jsonl", "trae-cli"},
      {".trae/cli/history.jsonl", nullptr},
  };
  std::set<std::pair<std::string, std::string>> expected;
  for (const auto& [file, agent] : cases) {
    home.write(file, "{}\n");
    if (agent != nullptr) expected.emplace(agent, file);
  }
  EXPECT_EQ(listed_files(home), expected);
}

TEST(SourcesIdeChats, ReadingAdmitsTheChatFilesAndTheWorkspaceFolderOnly) {
  const std::pair<std::string, bool> cases[] = {
      {"/home/u/" + kWorkspace + "chatSessions/a1.json", true},
      {"/home/u/" + kWorkspace + "chatSessions/a1.jsonl", true},
      {"/home/u/" + kWorkspace + "workspace.json", true},
      {"/home/u/" + kEmptyWindow + "e5.json", true},
      {"/home/u/.config/Code - Insiders/User/workspaceStorage/9/chatSessions/f7.json", true},
      {"/home/u/" + kWorkspace + "state.vscdb", false},
      {"/home/u/" + kWorkspace + "chatSessions/.json", false},
      {"/home/u/" + kWorkspace + "chatSessions/a1.txt", false},
      {"/home/u/" + kWorkspace + "other/a1.json", false},
      {"/home/u/" + kWorkspace + "chatSessions/../../../settings.json", false},
      {"/home/u/.config/Code/User/settings.json", false},
      {"/home/u/.config/Code/User/globalStorage/storage.json", false},
      {"/home/u/.config/Cursor/User/workspaceStorage/9/chatSessions/h9.json", false},
      {"/home/u/.config/Other/User/workspaceStorage/9/chatSessions/h9.json", false},
      {"/home/u/.trae/cli/sessions/2026/05/20/rollout-x.jsonl", true},
      {"/home/u/.trae/cli/archived_sessions/rollout-x.jsonl", true},
      {"/home/u/.trae/cli/config.json", false},
      {"/home/u/.trae/other.jsonl", false},
  };
  for (const auto& [path, allowed] : cases) {
    EXPECT_EQ(tk::sources::allowed_log_file(path, "/home/u").has_value(), allowed) << path;
  }
}

}  // namespace
