// The resume command the conversation header copies: the exact form of each
// agent's CLI, and every part from a log quoted so that pasting it into a
// POSIX shell runs that CLI and nothing else.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/services/resume_command.hpp"

namespace {

using tk::shell::resume_command;
using tk::shell::shell_quote;

TEST(ResumeCommand, EachAgentsFormWithTheWorkingDirectory) {
  struct Case {
    const char* agent;
    const char* id;
    const char* cwd;
    std::optional<std::string> command;
  };
  const Case cases[] = {
      {"claude-code", "5b1e8c3a-4d2f-4e6a-9b7c-1a2b3c4d5e6f", "/home/ana/src/ledger",
       "cd /home/ana/src/ledger && claude --resume 5b1e8c3a-4d2f-4e6a-9b7c-1a2b3c4d5e6f"},
      {"codex", "019b7a20-3333", "", "codex resume 019b7a20-3333"},
      {"cursor", "c1", "/w", "cd /w && cursor-agent --resume c1"},
      {"opencode", "ses_3cf7dd8d4ffe", "/w", "cd /w && opencode --session ses_3cf7dd8d4ffe"},
      {"kimi", "abc123", "/w", "cd /w && kimi --session abc123"},
      {"copilot", "c-1", "/w", "cd /w && copilot --resume c-1"},
      // A relative or odd working directory is left out rather than guessed.
      {"codex", "x", "relative/dir", "codex resume x"},
      {"codex", "x", "-rf", "codex resume x"},
      // Agents whose CLI has no resume by id, and ids no CLI should be given.
      {"workbuddy", "x", "/w", std::nullopt},
      {"gemini", "x", "/w", std::nullopt},
      {"", "x", "/w", std::nullopt},
      {"codex", "", "/w", std::nullopt},
      {"codex", "--dangerously-bypass-approvals-and-sandbox", "/w", std::nullopt},
      {"claude-code", "x; rm -rf ~", "/w", std::nullopt},
      {"claude-code", "$(touch pwned)", "/w", std::nullopt},
      {"claude-code", "a\nb", "/w", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resume_command(c.agent, c.id, c.cwd), c.command) << c.agent << " " << c.id;
}

TEST(ResumeCommand, HostileWorkingDirectoriesStayOneWord) {
  struct Case {
    const char* word;
    const char* quoted;
  };
  const Case cases[] = {
      {"/home/ana/src", "/home/ana/src"},
      {"/tmp/it's here", "'/tmp/it'\\''s here'"},
      {"/w/$(touch pwned)", "'/w/$(touch pwned)'"},
      {"/w/`id`;ls", "'/w/`id`;ls'"},
      {"/w/a\nb", "'/w/a\nb'"},
      {"/w/*", "'/w/*'"},
      {"~/x", "'~/x'"},
      {"", "''"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell_quote(c.word), c.quoted) << c.word;
  EXPECT_EQ(resume_command("codex", "x", "/tmp/it's here"), std::optional<std::string>("cd '/tmp/it'\\''s here' && codex resume x"));
}

}  // namespace
