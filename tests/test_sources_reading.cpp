// Reading one source: pseudo-path dispatch, the lexical location check
// against hostile paths, plain reads with the 50 MB limit and the UTF-8
// check, and streaming zstd decompression cut at the limit.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sources/log_files.hpp"
#include "sources/reading.hpp"
#include "support/home_fixture.hpp"

namespace {

using tk::sources::kReadLimitBytes;
using tk::testing::TempHome;

// Returns the error text of a read that must fail. The expectation is non-fatal, so an unexpected
// success returns an empty string, which then also fails the caller's comparison with the expected
// message and shows which path got through.
std::string error_of(const std::string& path) {
  const auto result = tk::read_log_file_blocking(path);
  EXPECT_FALSE(result.ok()) << path;
  return result.ok() ? std::string() : result.error();
}

// The counterpart for reads that must succeed. The streamed message is evaluated only when the
// expectation fails, so error() is not called on a result that holds a value. After a failure the
// empty string stands in for the text and the test goes on.
std::string text_of(const std::string& path) {
  const auto result = tk::read_log_file_blocking(path);
  EXPECT_TRUE(result.ok()) << path << ": " << result.error();
  return result.ok() ? result.value() : std::string();
}

// Builds the exact message of a location refusal. The path goes in as the caller passed it,
// neither normalised nor quoted, so tests can tell this refusal from a failed stat or open on the
// same path.
std::string refusal(const std::string& path) {
  return "refusing to read file outside the known agent log locations: " + path;
}

// Normalisation works on the text alone and touches no disk. Empty and "." segments vanish, and
// ".." removes the segment before it or is dropped when there is none. So "a/../../b" loses "a" to
// the first "..", the second has nothing left to remove, and "b" remains. An absolute path keeps
// its leading slash, while a relative one may end up empty.
TEST(SourcesReading, NormalizePathIsLexical) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/home/u/./a//b/", "/home/u/a/b"},
      {"/home/u/.claude/projects/../../.ssh/id.jsonl", "/home/u/.ssh/id.jsonl"},
      {"/../../etc", "/etc"},
      {"a/../../b", "b"},
      {"./a/./b/..", "a"},
      {"", ""},
      {"/", "/"},
      {"..", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(tk::sources::normalize_path(c.in).text(), c.out) << c.in;
}

TEST(SourcesReading, AllowedLocationsBelowTheHome) {
  struct Case {
    const char* path;
    bool allowed;
  };
  const Case cases[] = {
      {"/home/u/.claude/projects/p/s.jsonl", true},
      {"/home/u/.Claude/x.JSONL", true},
      {"/home/u/.claude/projects/../../.ssh/id.jsonl", false},
      {"/home/user2/.claude/x.jsonl", false},
      {"/home/u2/.claude/x.jsonl", false},
      {"/home/U/.claude/x.jsonl", false},  // the home itself is compared exactly
      {"/home/u/.claude/x.json", false},
      {"/home/u/.claude", false},
      {"/home/u", false},
      {"/home/u/x.jsonl", false},
      {"/home/u/.ssh/x.jsonl", false},
      {"home/u/.claude/x.jsonl", false},
      {"/../home/u/.claude/x.jsonl", true},
      {"/home/u/./.codex//sessions/./r.jsonl", true},
      {"/home/u/.cursor/a/b/c/d.jsonl", true},
      {"/home/u/.kimi/x.jsonl", true},
      {"/home/u/.kimi-code/sessions/s/main/wire.jsonl", true},
      // Sub-agents' logs, read with their parent's.
      {"/home/u/.claude/projects/p/s/subagents/agent-a1.jsonl", true},
      {"/home/u/.claude/projects/p/s/subagents/agent-a1.meta.json", false},
      {"/home/u/.cursor/projects/p/agent-transcripts/t/subagents/c.jsonl", true},
      {"/home/u/.kimi-code/sessions/w/s/agents/agent-0/wire.jsonl", true},
      {"/home/u/.kimix/x.jsonl", false},
      // The files beside a session's log that name it: Kimi Code's state.json
      // below its sessions, Gemini CLI's .project_root in a project folder.
      {"/home/u/.kimi-code/sessions/w/s/state.json", true},
      {"/home/u/.kimi/sessions/h/s/state.json", true},
      {"/home/u/.kimi/state.json", false},
      {"/home/u/.kimi-code/sessions/state.json", false},
      {"/home/u/.kimi-code/config/w/s/state.json", false},
      {"/home/u/.kimi-code/sessions/w/s/other.json", false},
      {"/home/u/.claude/projects/p/state.json", false},
      {"/home/u/.gemini/tmp/h/.project_root", true},
      {"/home/u/.gemini/.project_root", false},
      {"/home/u/.gemini/tmp/h/chats/.project_root", false},
      {"/home/u/.gemini/other/h/.project_root", false},
      {"/home/u/.gemini/tmp/h/../../../.ssh/.project_root", false},
      {"/home/u/.claude/projects/.project_root", false},
      {"/home/u/.workbuddy/x.jsonl", true},
      {"/home/u/.workbuddy-2/projects/x.jsonl", true},
      {"/home/u/.workbuddy2/projects/x.jsonl", true},  // a variant discovery lists
      {"/home/u/.codebuddy7/projects/p/x.jsonl", true},
      {"/home/u/.openclawB/agents/a/sessions/x.jsonl", true},
      {"/home/u/.workbuddy2/projects/x.json", false},
      {"/home/u/.workbudd/projects/x.jsonl", false},
      {"/home/u/.OpenClaw-B/agents/x.jsonl", true},
      {"/home/u/.codebuddy-x/projects/x.jsonl", true},
      {"/home/u/.gemini/x.jsonl", true},
      {"/home/u/.gemini/tmp/h/chats/session-1.json", true},
      {"/home/u/.gemini/tmp/h/Chats/Session-1.JSON", true},
      {"/home/u/.gemini/tmp/h/session-1.json", false},
      {"/home/u/.gemini/tmp/chats/h/other-1.json", false},
      {"/home/u/.copilot/session-store.db", true},
      {"/home/u/.copilot/x.jsonl", true},
      {"/home/u/.copilot/other.db", false},
      {"/home/u/.copilot/session-state/0a1b-2c/events.jsonl", true},
      {"/home/u/.copilot/session-state/0a1b-2c.jsonl", true},
      {"/home/u/.copilot/session-state/0a1b-2c/events.json", false},
      {"/home/u/.copilot/session-state/0a1b-2c/../../../.ssh/events.jsonl", false},
      {"/home/u/.copilot-2/session-state/0a1b-2c/events.jsonl", false},
      {"/home/u/.copilotx/session-state/0a1b-2c.jsonl", false},
      {"/home/u/session-state/0a1b-2c/events.jsonl", false},
      {"/home/u/.dsh/sessions/s/session.v2.jsonl.zstd", true},
      {"/home/u/.dsh/sessions/s/session.v2.JSONL.ZSTD", true},
      {"/home/u/.dsh/sessions/s/session.v2.zstd", false},
      // The file-based agents at their fixed depths, and only their files.
      {"/home/u/.config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks/17/api_conversation_history.json", true},
      {"/home/u/.config/Code - Insiders/User/globalStorage/saoudrizwan.claude-dev/tasks/17/api_conversation_history.json", true},
      {"/home/u/.config/VSCodium/User/globalStorage/rooveterinaryinc.roo-cline/tasks/01/history_item.json", true},
      {"/home/u/.config/Cursor/User/globalStorage/rooveterinaryinc.roo-cline/tasks/01/api_conversation_history.json", true},
      {"/home/u/.config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks/17/history_item.json", false},
      {"/home/u/.config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks/17/ui_messages.json", false},
      {"/home/u/.config/Code/User/globalStorage/saoudrizwan.claude-dev/state/x/api_conversation_history.json", false},
      {"/home/u/.config/Code/User/globalStorage/other.ext/tasks/17/api_conversation_history.json", false},
      {"/home/u/.config/Other/User/globalStorage/saoudrizwan.claude-dev/tasks/17/api_conversation_history.json", false},
      {"/home/u/.config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks/17/../../../../../../../.ssh/api_conversation_history.json", false},
      {"/home/u/.config/x.jsonl", false},
      {"/home/u/.cline/data/sessions/17/17.messages.json", true},
      {"/home/u/.cline/data/sessions/17/17.json", true},
      {"/home/u/.cline/data/sessions/17.json", false},
      {"/home/u/.cline/data/db/17/sessions.db", false},
      {"/home/u/.pi/agent/sessions/--w--/s.jsonl", true},
      {"/home/u/.pi/agent/s.jsonl", false},
      {"/home/u/.qwen/projects/-w/chats/s.jsonl", true},
      {"/home/u/.qwen/projects/-w/chats/archive/s.jsonl", true},
      {"/home/u/.qwen/projects/-w/s.jsonl", false},
      {"/home/u/.qwen/settings.json", false},
      {"/home/u/.factory/sessions/-w/s.jsonl", true},
      {"/home/u/.factory/sessions/-w/s.settings.json", false},
      {"/home/u/.factory/config.jsonl", false},
      {"/home/u/.continue/sessions/3c.json", true},
      {"/home/u/.continue/config.json", false},
      {"/home/u/.continue/sessions/a/3c.json", false},
      {"/home/u/.local/share/amp/threads/T-1.json", true},
      {"/home/u/.local/share/amp/threads/other.json", false},
      {"/home/u/.local/share/amp/secrets.json", false},
      // The newer command-line agents: their logs and the files beside them
      // that name a session, nothing else in their folders.
      {"/home/u/.openclaude/projects/-w/s.jsonl", true},
      {"/home/u/.openclaude/projects/-w/s/subagents/agent-1.jsonl", true},
      {"/home/u/.openclaude/settings.jsonl", false},
      {"/home/u/.qoder/projects/-w/s.jsonl", true},
      {"/home/u/.qoder/projects/s.jsonl", false},
      {"/home/u/.qoderwork/projects/-w/s.jsonl", true},
      {"/home/u/.config/Qoder/SharedClientCache/cli/projects/s.jsonl", true},
      {"/home/u/.config/Qoder/SharedClientCache/cli/projects/a/s.jsonl", false},
      {"/home/u/.config/Qoder/SharedClientCache/cli/settings.jsonl", false},
      {"/home/u/.omp/agent/sessions/--w--/s.jsonl", true},
      {"/home/u/.omp/agent/auth.jsonl", false},
      {"/home/u/.iflow/projects/-w/session-1.jsonl", true},
      {"/home/u/.iflow/settings.json", false},
      {"/home/u/.local/share/gptme/logs/c1/conversation.jsonl", true},
      {"/home/u/.local/share/gptme/logs/c1/config.toml", true},
      {"/home/u/.local/share/gptme/logs/c1/other.jsonl", false},
      {"/home/u/.local/share/gptme/config.toml", false},
      {"/home/u/.vibe/logs/session/session_1/messages.jsonl", true},
      {"/home/u/.vibe/logs/session/session_1/meta.json", true},
      {"/home/u/.vibe/logs/session/session_1/x/meta.json", false},
      {"/home/u/.vibe/.env", false},
      {"/home/u/.grok/sessions/-w/s1/chat_history.jsonl", true},
      {"/home/u/.grok/sessions/-w/s1/summary.json", true},
      {"/home/u/.grok/sessions/-w/s1/auth.json", false},
      {"/home/u/.grok/user-settings.json", false},
      {"/home/u/.kiro/sessions/cli/s1.jsonl", true},
      {"/home/u/.kiro/sessions/cli/s1.json", true},
      {"/home/u/.kiro/sessions/cli/.json", false},
      {"/home/u/.kiro/sessions/cli/a/s1.json", false},
      {"/home/u/.kiro/settings/cli.json", false},
      {"/home/u/.deepseek/sessions/s1.json", true},
      {"/home/u/.codewhale/sessions/s1.json", true},
      {"/home/u/.codewhale/sessions/checkpoints/latest.json", false},
      {"/home/u/.codewhale/sessions/s1.jsonl", false},
      {"/home/u/.deepseek/config.json", false},
      {"/home/u/.claude/odd \"quote\" \\ name\n.jsonl", true},
      {"/home/u/.claude/bad\xff.jsonl", false},  // a name that is not UTF-8 counts as empty
      {"/home/u/.kimi-\xff/x.jsonl", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tk::sources::allowed_log_file(c.path, "/home/u").has_value(), c.allowed) << c.path;
  }
  EXPECT_EQ(tk::sources::allowed_log_file("/home/u/.claude/a/../b.jsonl", "/home/u/"), "/home/u/.claude/b.jsonl");
  EXPECT_EQ(tk::sources::allowed_log_file(".claude/b.jsonl", "."), ".claude/b.jsonl");
}

TEST(SourcesReading, HostilePathsNeverReadOutsideTheAgentFolders) {
  TempHome home;
  // Readable log-shaped files outside every allowed location.
  home.write(".ssh/id.jsonl", "secret\n");
  home.write("notes.jsonl", "secret\n");
  // The sibling's path is the home's path plus "2", so a plain string prefix test would take it
  // for part of the home. It lies beside the temporary home, not in it, and is therefore removed
  // by hand below.
  const std::string sibling = home.path() + "2";
  std::filesystem::create_directories(sibling + "/.claude");
  std::ofstream(sibling + "/.claude/x.jsonl") << "secret\n";
  home.write(".claude/projects/p/s.jsonl", "ok\n");

  const std::string h = home.path();
  const std::string hostile[] = {
      h + "/.claude/projects/../../.ssh/id.jsonl",
      h + "/.claude/../notes.jsonl",
      h + "2/.claude/x.jsonl",
      h + "/.claude/projects/p/../../../../" + sibling.substr(1) + "/.claude/x.jsonl",
      ".claude/projects/p/s.jsonl",
      "opencode:" + h + "/.claude/projects/p/s.jsonl",  // one slash only
      "opencode:",
      "copilot:/x",
      "Opencode://abc",
      "COPILOT://abc",
      h + "/.ssh/id.jsonl",
      h + "/.claude",
      h,
  };
  for (const std::string& path : hostile) EXPECT_EQ(error_of(path), refusal(path)) << path;
  std::filesystem::remove_all(sibling);

  // Once a prefix matches, the rest is checked as a session id before any database is looked for.
  // Letters, digits, "-" and "_" pass, as the two valid ids below show; an empty id, a space,
  // quote, slash, semicolon or non-ASCII byte is refused. The message repeats the id unchanged.
  EXPECT_EQ(error_of("copilot://a b"), "invalid Copilot session id: a b");
  EXPECT_EQ(error_of("copilot://a\"b"), "invalid Copilot session id: a\"b");
  EXPECT_EQ(error_of("copilot://../../.ssh/id"), "invalid Copilot session id: ../../.ssh/id");
  EXPECT_EQ(error_of("copilot://"), "invalid Copilot session id: ");
  EXPECT_EQ(error_of("opencode://"), "invalid OpenCode session id: ");
  EXPECT_EQ(error_of("opencode://x;DROP TABLE session"), "invalid OpenCode session id: x;DROP TABLE session");
  EXPECT_EQ(error_of("opencode://\xc3\xa9"), "invalid OpenCode session id: \xc3\xa9");
  // Valid ids reach the readers, which find no database in this home.
  EXPECT_EQ(error_of("copilot://Ab-9_z"), "Copilot database not found");
  EXPECT_EQ(error_of("opencode://ses_01-AB"), "OpenCode database not found");

  // The ordinary log is still readable after all the refusals, so these do not come from a check
  // that rejects everything.
  EXPECT_EQ(text_of(h + "/.claude/projects/p/s.jsonl"), "ok\n");
  // Mixed case passes the location check and names another folder on this disk.
  const std::string mixed = h + "/.CLAUDE/projects/./p/../p/s.jsonl";
  EXPECT_EQ(error_of(mixed), "cannot stat " + mixed + ": No such file or directory");
}

// The location check is lexical, so a link inside an agent folder could point
// anywhere; links are refused below the agent's root, while the root itself
// (the agent's folder or the subfolder discovery walks) may be a link, as
// the walk follows a linked root.
TEST(SourcesReading, SymbolicLinksBelowTheAgentRootAreRefused) {
  TempHome home;
  // The secrets exist, and one has a log's extension, so following a link to them would return
  // text. A missing target would make the refusals below prove much less.
  home.write(".ssh/id_rsa", "secret\n");
  home.write(".ssh/id.jsonl", "secret\n");
  home.write(".claude/projects/p/s.jsonl", "ok\n");
  home.write("disk/codebuddy/p/c.jsonl", "codebuddy\n");
  home.write("disk/claude/projects/p/l.jsonl", "claude\n");
  home.write("disk/gemini-tmp/h/chats/session-1.json", "gemini\n");
  home.write("disk/state/s1/events.jsonl", "copilot\n");
  home.mkdir(".codebuddy");
  home.link(".codebuddy/projects", home.at("disk/codebuddy"));
  home.link(".claude-linked", home.at("disk/claude"));  // not an agent folder: refused by name
  home.mkdir(".gemini");
  home.link(".gemini/tmp", home.at("disk/gemini-tmp"));
  home.mkdir(".copilot");
  home.link(".copilot/session-state", home.at("disk/state"));
  home.link(".copilot/session-store.db", home.at(".ssh/id_rsa"));
  home.link(".claude/projects/p/key.jsonl", home.at(".ssh/id_rsa"));
  home.link(".claude/projects/p/keys", home.at(".ssh"));
  // A link without a target must give the same refusal as one that leads to a file. An error such
  // as "No such file or directory" would mean that the link had been followed first.
  home.link(".claude/projects/dangling.jsonl", home.at("nowhere"));
  home.link(".claude/notes", home.at(".ssh"));
  home.link(".gemini/antigravity", home.at(".ssh"));
  home.link(".dsh", home.at("disk/claude"));
  // The walked tasks folder may be a link; a task folder or a file in it may not.
  home.write("disk/cline/1/api_conversation_history.json", "cline\n");
  // The secret bears the one file name accepted inside a task folder. Task "2" reaches it through
  // a linked file and task "ssh" through a linked folder, so in both cases the link is the only
  // ground for refusal.
  home.write(".ssh/api_conversation_history.json", "secret\n");
  home.mkdir(".config/Code/User/globalStorage/saoudrizwan.claude-dev");
  home.link(".config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks", home.at("disk/cline"));
  home.mkdir("disk/cline/2");
  home.link("disk/cline/2/api_conversation_history.json", home.at(".ssh/api_conversation_history.json"));
  home.link("disk/cline/ssh", home.at(".ssh"));

  struct Case {
    const char* path;
    const char* text;  // nullptr: refused
  };
  // The same kind of link is accepted or refused by its position. With ".codebuddy/projects" as
  // the walked root, a link there is followed and its files are read; ".claude/notes" is also a
  // link directly below an agent folder, but not a walked root, so it is refused. The same holds
  // for ".gemini/tmp" against ".gemini/antigravity".
  const Case cases[] = {
      {".claude/projects/p/s.jsonl", "ok\n"},
      {".claude/projects/p/key.jsonl", nullptr},    // a linked file
      {".claude/projects/p/keys/id.jsonl", nullptr},  // a linked directory in the middle
      {".claude/projects/dangling.jsonl", nullptr},
      {".claude/notes/id.jsonl", nullptr},           // a link right below the agent's folder
      {".codebuddy/projects/p/c.jsonl", "codebuddy\n"},  // the walked root is a link
      {".gemini/tmp/h/chats/session-1.json", "gemini\n"},
      {".gemini/antigravity/id.jsonl", nullptr},
      {".copilot/session-state/s1/events.jsonl", "copilot\n"},
      {".copilot/session-store.db", nullptr},
      {".dsh/projects/p/l.jsonl", "claude\n"},  // the agent's folder itself is a link
      {".config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks/1/api_conversation_history.json", "cline\n"},
      {".config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks/2/api_conversation_history.json", nullptr},
      {".config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks/ssh/api_conversation_history.json", nullptr},
  };
  for (const Case& c : cases) {
    const std::string path = home.at(c.path);
    if (c.text == nullptr) {
      EXPECT_EQ(error_of(path), refusal(path)) << c.path;
    } else {
      EXPECT_EQ(text_of(path), c.text) << c.path;
    }
  }

  // The home directory itself may be reached through a link.
  const std::string linked_home = home.path() + "-link";
  std::filesystem::create_directory_symlink(home.path(), linked_home);
  {
    // HOME names the link only inside this block, so it is restored before the link is removed. A
    // linked home must not relax the rule below it: the ordinary log is read, and the linked key
    // file is still refused.
    tk::testing::ScopedEnv via_link("HOME", linked_home);
    EXPECT_EQ(text_of(linked_home + "/.claude/projects/p/s.jsonl"), "ok\n");
    EXPECT_EQ(error_of(linked_home + "/.claude/projects/p/key.jsonl"),
              refusal(linked_home + "/.claude/projects/p/key.jsonl"));
  }
  std::filesystem::remove(linked_home);
}

// The location check reads the path as text, the open as a C string: a NUL
// would approve "auth.json\0.jsonl" and open the credentials.
TEST(SourcesReading, PathsWithANulAreRefused) {
  TempHome home;
  home.write(".codex/auth.json", "{\"token\":\"secret\"}\n");
  home.write(".codex/sessions/r.jsonl", "ok\n");
  const std::string h = home.path();
  // The length is passed explicitly because a string built from a bare literal would end at the
  // first NUL. In the second path, 24 characters and the trailing NUL make 25: it differs from a
  // readable log only by that last byte and is still refused.
  for (const std::string& path : {h + std::string("/.codex/auth.json\0.jsonl", 23),
                                  h + std::string("/.codex/sessions/r.jsonl\0", 25),
                                  h + std::string("/.dsh/x\0.jsonl.zstd", 19)}) {
    // Both the reader and the location check on its own must refuse. The expected message contains
    // the whole path, so the NUL and what follows it must survive in the error text too.
    EXPECT_EQ(error_of(path), refusal(path));
    EXPECT_FALSE(tk::sources::allowed_log_file(path, h).has_value());
  }
}

// A FIFO named like a log would block a plain read or read as an empty
// stream; nothing but a regular file is read.
TEST(SourcesReading, OnlyRegularFilesAreRead) {
  TempHome home;
  home.mkdir(".claude/p");
  home.mkdir(".dsh/sessions/s");
  const std::string plain_fifo = home.at(".claude/p/fifo.jsonl");
  const std::string zstd_fifo = home.at(".dsh/sessions/s/session.v1.jsonl.zstd");
  // No writer ever opens these pipes, so a reader that opened one in blocking mode would hang the
  // test instead of failing it. Setup failures are fatal here, since without the pipes the cases
  // would test nothing.
  ASSERT_EQ(::mkfifo(plain_fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(zstd_fifo.c_str(), 0600), 0);
  const std::string zstd_dir = home.mkdir(".dsh/sessions/s/dir.jsonl.zstd");
  struct Case {
    std::string path;
    std::string error;
  };
  // The plain reader writes the path bare and the zstd reader puts it in quotes, so the message
  // also shows which of them ran. A directory reports its own cause instead of "not a regular
  // file".
  const Case cases[] = {
      {plain_fifo, "cannot read " + plain_fifo + ": not a regular file"},
      {zstd_fifo, "cannot read \"" + zstd_fifo + "\": not a regular file"},
      {zstd_dir, "cannot read \"" + zstd_dir + "\": Is a directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.path), c.error);
}

// Checking for links and then opening by path leaves a window in which a
// folder below the root can be swapped for a link to anywhere. Each folder
// is opened without following links, so under a racing swap the file
// outside is never read.
TEST(SourcesReading, AFolderSwappedForALinkMidReadNeverLeadsOutside) {
  TempHome home;
  const std::string inside = home.write(".claude/projects/p/s.jsonl", "inside\n");
  home.write("outside/s.jsonl", "secret\n");
  const std::string folder = home.at(".claude/projects/p");
  const std::string parked = home.at(".claude/projects/p.parked");
  const std::string outside = home.at("outside");

  std::atomic<bool> done{false};
  std::thread swapper([&] {
    while (!done.load()) {
      std::filesystem::rename(folder, parked);
      std::filesystem::create_directory_symlink(outside, folder);
      std::filesystem::remove(folder);
      std::filesystem::rename(parked, folder);
      // The real folder stays a moment each cycle, so that some reads find it.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  int leaked = 0;
  int read = 0;
  // At least 5000 reads, and on until one finds the real folder (a loaded
  // machine may starve the reader while the folder is in place).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; i < 5000 || (read == 0 && std::chrono::steady_clock::now() < deadline); ++i) {
    const auto result = tk::read_log_file_blocking(inside);
    if (!result.ok()) continue;
    ++read;
    if (result.value() != "inside\n") ++leaked;
  }
  done = true;
  swapper.join();
  EXPECT_EQ(leaked, 0);
  EXPECT_GT(read, 0);
}

TEST(SourcesReading, PlainFilesComeBackUnchanged) {
  TempHome home;
  // The text combines a byte order mark, a two-byte character, a CRLF, leading spaces and a blank
  // last line. Any trimming or line-ending conversion in the plain reader would change it.
  const std::string text = "\xEF\xBB\xBF{\"a\":\"\xc3\xa9\"}\r\n  {}\n\n";
  const std::string path = home.write(".codex/sessions/rollout-1.jsonl", text);
  EXPECT_EQ(text_of(path), text);
  // The location check ignores the case of the extension, but the choice of decompression does
  // not. The compressed bytes are therefore read as text and fail early: a zstd frame starts with
  // 28 B5 2F FD, and B5 cannot begin a UTF-8 character.
  const std::string upper = home.write(".dsh/sessions/s/session.JSONL.ZSTD", tk::testing::zstd_compress("{}\n"));
  EXPECT_EQ(error_of(upper), "cannot read " + upper + ": stream did not contain valid UTF-8");  // read plain
}

TEST(SourcesReading, PlainFailuresCarryTheirMessages) {
  TempHome home;
  const std::string missing = home.at(".claude/p/missing.jsonl");
  EXPECT_EQ(error_of(missing), "cannot stat " + missing + ": No such file or directory");
  // The byte C3 opens a two-byte character and needs a continuation byte from 80 to BF, but "(" is
  // 28. One bad sequence fails the whole read; the valid first line is not returned.
  const std::string bad = home.write(".claude/p/bad.jsonl", "ok\n\xc3(\n");
  EXPECT_EQ(error_of(bad), "cannot read " + bad + ": stream did not contain valid UTF-8");
  const std::string dir = home.mkdir(".claude/p/dir.jsonl");
  EXPECT_EQ(error_of(dir), "cannot read " + dir + ": Is a directory");
  // The message names the path as passed, not the normalised one.
  const std::string dotted = home.path() + "/.claude/./p/missing.jsonl";
  EXPECT_EQ(error_of(dotted), "cannot stat " + dotted + ": No such file or directory");
}

TEST(SourcesReading, SizeLimitIsExactForPlainFiles) {
  TempHome home;
  // A plain file of exactly 52,428,800 bytes is read in full, and the single byte added below
  // makes it fail with no partial text. Compressed logs behave differently: their output is cut at
  // the same limit and the read succeeds.
  std::string content(kReadLimitBytes, 'a');
  const std::string exact = home.write(".claude/p/exact.jsonl", content);
  const auto read = tk::read_log_file_blocking(exact);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().size(), kReadLimitBytes);
  content += 'b';
  const std::string over = home.write(".claude/p/over.jsonl", content);
  EXPECT_EQ(error_of(over), "file over 50 MB, skipped: " + over);
}

TEST(SourcesReading, ZstdLogsAreDecompressed) {
  TempHome home;
  const std::string text = "{\"type\":\"session\"}\n{\"t\":\"\xe4\xbd\xa0\xe5\xa5\xbd\"}\n";
  const std::string one = home.write(".dsh/sessions/s/session.v1.jsonl.zstd", tk::testing::zstd_compress(text));
  EXPECT_EQ(text_of(one), text);
  // Concatenated frames form one stream; the compressed input spans several
  // 8,192-byte reads.
  std::string big;
  // The multiplication and remainder scatter the numbers so that the text does not compress to
  // almost nothing: 13 gives 102,947 % 100,003 = 2,944. The loop runs about 25,000 times, which
  // keeps the product well within an int.
  for (int i = 0; big.size() < 300'000; ++i) big += "{\"n\":" + std::to_string(i * 7919 % 100003) + "}\n";
  const std::string two =
      home.write(".dsh/sessions/s/session.v2.jsonl.zstd", tk::testing::zstd_compress(big, 1) + tk::testing::zstd_compress(text));
  EXPECT_EQ(text_of(two), big + text);
  // A file of no bytes counts as an empty log, not as an incomplete frame. Only input that stops
  // inside a frame is an error.
  const std::string empty = home.write(".dsh/sessions/s/session.v3.jsonl.zstd", "");
  EXPECT_EQ(text_of(empty), "");
  // Without a declared size, and compressing far better than usual, the
  // output outgrows its first guess several times.
  const std::string repetitive(3'000'000, 'r');
  const std::string undeclared = home.write(".dsh/sessions/s/session.v4.jsonl.zstd",
                                            tk::testing::zstd_compress(repetitive + text, 3, false));
  EXPECT_EQ(text_of(undeclared), repetitive + text);
}

TEST(SourcesReading, ZstdFailuresQuoteThePath) {
  TempHome home;
  const std::string frame = tk::testing::zstd_compress(std::string(100'000, 'x'));
  struct Case {
    const char* name;
    // Compressed data may contain NUL bytes, so the content is a std::string with its own length;
    // a C string could cut it short.
    std::string content;
    const char* cause_start;
  };
  const Case cases[] = {
      {"garbage.jsonl.zstd", "this is not zstd", "Unknown frame descriptor"},
      {"truncated.jsonl.zstd", frame.substr(0, frame.size() / 2), "incomplete zstd frame"},
      {"latin1.jsonl.zstd", tk::testing::zstd_compress("caf\xe9\n"), "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    const std::string path = home.write(std::string(".dsh/sessions/s/") + c.name, c.content);
    const std::string prefix = "cannot read \"" + path + "\": ";
    const std::string error = error_of(path);
    // Only the start of the cause is compared, which leaves room for further detail after it. In
    // the Latin-1 case decompression succeeds and the check of the output fails: E9 opens a
    // three-byte character, but a newline follows.
    EXPECT_TRUE(error.starts_with(prefix + c.cause_start)) << error;
  }
  // This file is never created, so the zstd reader fails at the open, and its message says "cannot
  // open" where the plain reader says "cannot stat". The quote, backslash and tab in the name must
  // appear escaped.
  const std::string odd = home.at(".dsh/sessions/s/a\"b\\c\td.jsonl.zstd");
  EXPECT_EQ(error_of(odd), "cannot open \"" + home.at(".dsh/sessions/s/a\\\"b\\\\c\\td.jsonl.zstd") +
                               "\": No such file or directory");
}

TEST(SourcesReading, ZstdOutputIsCutAtTheLimit) {
  TempHome home;
  // Past the limit at a character boundary: the first 52,428,800 bytes.
  std::string text(kReadLimitBytes, 'a');
  text += "tail that is never read\n";
  const std::string cut = home.write(".dsh/sessions/s/session.v1.jsonl.zstd", tk::testing::zstd_compress(text, 1));
  const auto read = tk::read_log_file_blocking(cut);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().size(), kReadLimitBytes);
  EXPECT_EQ(read.value().back(), 'a');

  // Exactly at the limit is whole.
  text.resize(kReadLimitBytes);
  const std::string exact = home.write(".dsh/sessions/s/session.v2.jsonl.zstd", tk::testing::zstd_compress(text, 1));
  const auto whole = tk::read_log_file_blocking(exact);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole.value().size(), kReadLimitBytes);

  // A cut through a two-byte character fails as text that is not UTF-8.
  text.resize(kReadLimitBytes - 1);
  text += "\xc3\xa9 more\n";
  const std::string split = home.write(".dsh/sessions/s/session.v3.jsonl.zstd", tk::testing::zstd_compress(text, 1));
  EXPECT_EQ(error_of(split), "cannot read \"" + split + "\": stream did not contain valid UTF-8");
}

TEST(SourcesReading, QuotedPathEscapes) {
  EXPECT_EQ(tk::sources::quoted_path("/a/b"), "\"/a/b\"");
  EXPECT_EQ(tk::sources::quoted_path("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(tk::sources::quoted_path("a\nb\x01\x7f"), "\"a\\nb\\u{1}\\u{7f}\"");
}

}  // namespace
