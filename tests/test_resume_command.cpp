// The resume command the conversation header copies: the exact form of each
// agent's CLI, and every part from a log quoted so that pasting it into a
// POSIX shell runs that CLI and nothing else; a working directory that a
// terminal would act on when pasted is left out, with the reason.

#include <gtest/gtest.h>

#include <glib.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/glib_handles.hpp"
#include "resume_command.hpp"

namespace {

using tk::resume_command;
using tk::shell_quote;
using tk::unpasteable_reason;

// The command alone, as the clipboard gets it.
std::optional<std::string> command_of(const char* agent, std::string_view id, std::string_view cwd) {
  const auto resume = resume_command(agent, id, cwd);
  return resume ? std::optional<std::string>(resume->command) : std::nullopt;
}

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
  for (const Case& c : cases) EXPECT_EQ(command_of(c.agent, c.id, c.cwd), c.command) << c.agent << " " << c.id;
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
  EXPECT_EQ(command_of("codex", "x", "/tmp/it's here"), std::optional<std::string>("cd '/tmp/it'\\''s here' && codex resume x"));
}

// Working directories a log may hold that would act on a terminal or line
// editor when pasted, each with the reason the command leaves them out. Each
// tries to run `touch $HOME/PWNED`, the way a real attack would.
struct HostileFolder {
  const char* shape;
  std::string cwd;
  const char* reason;
};

const std::vector<HostileFolder>& hostile_folders() {
  static const std::vector<HostileFolder> folders{
      // Ends a bracketed paste, erases the line and runs the rest.
      {"ESC[201~ ^U CR", "/tmp/x\x1b[201~\x15touch $HOME/PWNED\r", "control-character"},
      {"bare CR", "/tmp/x\rtouch $HOME/PWNED\r", "control-character"},
      {"LF", "/tmp/x\ntouch $HOME/PWNED\n", "control-character"},
      {"^C", "/tmp/x\x03touch $HOME/PWNED\x03", "control-character"},
      {"^U", "/tmp/x\x15touch $HOME/PWNED", "control-character"},
      {"tab", "/tmp/x\ttouch $HOME/PWNED", "control-character"},
      {"ESC alone", "/tmp/x\x1b\x1btouch $HOME/PWNED", "control-character"},
      {"DEL", "/tmp/x\x7ftouch $HOME/PWNED", "control-character"},
      {"C1 CSI U+009B", "/tmp/x\xc2\x9b" "201~\xc2\x85touch $HOME/PWNED", "control-character"},
      {"C1 NEL U+0085", "/tmp/x\xc2\x85touch $HOME/PWNED\xc2\x85", "control-character"},
      {"U+2028", "/tmp/x\xe2\x80\xa8touch $HOME/PWNED\xe2\x80\xa8", "line-separator"},
      {"U+2029", "/tmp/x\xe2\x80\xa9touch $HOME/PWNED", "line-separator"},
      {"RLO U+202E", "/tmp/x\xe2\x80\xaetouch $HOME/PWNED", "bidi-control"},
      {"LRE U+202A", "/tmp/x\xe2\x80\xaatouch $HOME/PWNED", "bidi-control"},
      {"RLI U+2067", "/tmp/x\xe2\x81\xa7touch $HOME/PWNED\xe2\x81\xa9", "bidi-control"},
      {"raw CSI byte 0x9B", "/tmp/x\x9b" "201~touch $HOME/PWNED", "invalid-utf8"},
      {"byte 0xFF", "/tmp/x\xfftouch $HOME/PWNED", "invalid-utf8"},
      {"overlong NUL", "/tmp/x\xc0\x80touch $HOME/PWNED", "invalid-utf8"},
      {"lone surrogate", "/tmp/x\xed\xa0\x80touch $HOME/PWNED", "invalid-utf8"},
      {"truncated sequence", "/tmp/x\xe2\x80", "invalid-utf8"},
  };
  return folders;
}

TEST(ResumeCommand, LeavesOutAFolderAPasteWouldActOnAndSaysWhy) {
  const std::string id = "5b1e8c3a-4d2f-4e6a-9b7c-1a2b3c4d5e6f";
  for (const HostileFolder& folder : hostile_folders()) {
    const auto resume = resume_command("claude-code", id, folder.cwd);
    ASSERT_TRUE(resume.has_value()) << folder.shape;
    EXPECT_EQ(resume->command, "claude --resume " + id) << folder.shape;
    EXPECT_EQ(resume->cwd_left_out, folder.reason) << folder.shape;
    // The id check is stricter still: no hostile shape gets through it.
    EXPECT_EQ(resume_command("claude-code", "a" + folder.cwd.substr(1), "/w"), std::nullopt) << folder.shape;
  }
  EXPECT_EQ(unpasteable_reason(std::string_view("/w/a\0b", 6)), "control-character");
  EXPECT_EQ(resume_command("codex", "x", "relative/dir")->cwd_left_out, "not-absolute");
  // Kept: other Unicode, marks that are not controls, and no folder at all.
  for (const char* kept : {"/home/ana/проекты/日本語", "/w/e\xcc\x81t\xc3\xa9 \xf0\x9f\x93\x81", "/w/\xe2\x80\x8bzwsp", "/w/\xc2\xa0nbsp", ""}) {
    const auto resume = resume_command("codex", "x", kept);
    EXPECT_EQ(unpasteable_reason(kept), std::nullopt) << kept;
    EXPECT_EQ(resume->cwd_left_out, "") << kept;
    EXPECT_EQ(resume->command.starts_with("cd "), *kept != '\0') << kept;
  }
}

namespace fs = std::filesystem;
using tk::GCharPtr;
using tk::GErrorSlot;

// Runs a program (no shell in between) and answers its standard output, or
// nothing when it could not start or failed.
std::optional<std::string> run(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  GErrorSlot error;
  const bool started = g_spawn_sync(nullptr, argv.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                                    nullptr, nullptr, &out, nullptr, &status, error.out());
  const GCharPtr owned(out);
  if (!started || !g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  return std::string(owned ? owned.get() : "");
}

bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A directory of its own under the test's temporary directory, removed after.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = ::testing::TempDir() + "tk-paste-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = fs::canonical(pattern);
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A tmux server on a private socket whose windows each run an interactive
// bash, so that a command can be pasted the way a terminal pastes it:
// bracketed (ESC[200~ ... ESC[201~, when the line editor asked for it) or as
// if typed. The server ends with this object.
class PasteTerminal {
 public:
  explicit PasteTerminal(const fs::path& dir) : socket_((dir / "tmux.sock").string()) {
    // The session "cases" holds the shells. The session "watch" lives only as
    // long as this process: should the test be killed, its end ends the
    // server and every shell with it.
    const std::string self = std::to_string(::getpid());
    started_ = tmux({"new-session", "-d", "-s", "cases", "-x", "200", "-y", "50", "--", "cat"}) &&
               tmux({"set-hook", "-g", "session-closed", "kill-server"}) &&
               tmux({"new-session", "-d", "-s", "watch", "--", "tail", "--pid=" + self, "-f", "/dev/null"});
  }
  ~PasteTerminal() { tmux({"kill-server"}); }
  PasteTerminal(const PasteTerminal&) = delete;
  PasteTerminal& operator=(const PasteTerminal&) = delete;
  bool started() const { return started_; }

  // A new window with bash started in `home` (also its HOME), bracketed paste
  // on or off in its line editor, and a `claude` that writes its working
  // directory and arguments to home/result (whole, by a rename) instead of
  // running anything. The pane's id once its prompt shows, or nothing.
  std::optional<std::string> open_bash(const fs::path& home, bool bracketed) {
    const fs::path rc = home / "bashrc";
    write_file(rc, std::string("PS1='ready$ '\nPS2='more> '\nHISTFILE=/dev/null\n") +
                       "claude() { printf '%s\\n' \"$PWD\" \"$@\" > \"$HOME/partial\" && mv \"$HOME/partial\" \"$HOME/result\"; }\n" +
                       "bind 'set enable-bracketed-paste " + (bracketed ? "on" : "off") + "'\n");
    auto pane = tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "cases", "-c", home.string(), "--", "env", "-i",
                      "HOME=" + home.string(), "PATH=/usr/bin:/bin", "TERM=screen", "bash", "--noprofile", "--rcfile",
                      rc.string(), "-i"});
    if (!pane) return std::nullopt;
    while (!pane->empty() && pane->back() == '\n') pane->pop_back();
    if (!wait_until([&] { return screen(*pane).find("ready$") != std::string::npos; })) return std::nullopt;
    return pane;
  }

  bool paste(const std::string& pane, const fs::path& text_file, bool bracketed) {
    if (!tmux({"load-buffer", "-b", "resume", text_file.string()})) return false;
    std::vector<std::string> words{"paste-buffer", "-d", "-b", "resume", "-t", pane};
    if (bracketed) words.emplace_back("-p");
    return tmux(words).has_value();
  }

  bool press_enter(const std::string& pane) { return tmux({"send-keys", "-t", pane, "Enter"}).has_value(); }

  std::string screen(const std::string& pane) { return tmux({"capture-pane", "-p", "-t", pane}).value_or(""); }

 private:
  std::optional<std::string> tmux(std::vector<std::string> words) {
    words.insert(words.begin(), {"tmux", "-S", socket_, "-f", "/dev/null"});
    return run(words);
  }

  std::string socket_;
  bool started_ = false;
};

// Each hostile folder, and a sound one with every character a shell cares
// about, pasted into a real interactive bash, bracketed or as if typed, with
// bracketed paste on and off in bash: nothing but the agent's CLI runs, and it
// runs with the session's id (in the sound folder when there is one).
TEST(ResumeCommand, PastedIntoBashRunsOnlyTheAgentsCli) {
  ASSERT_TRUE(run({"tmux", "-V"}).has_value()) << "tmux is needed (scripts/install-deps.sh installs it)";
  const ScratchDir scratch;
  ASSERT_FALSE(scratch.path().empty());
  PasteTerminal terminal(scratch.path());
  ASSERT_TRUE(terminal.started());
  const std::string id = "5b1e8c3a-4d2f-4e6a-9b7c-1a2b3c4d5e6f";

  std::vector<HostileFolder> folders = hostile_folders();
  folders.push_back({"sound folder", "", ""});
  int window = 0;
  for (const bool bracketed_shell : {true, false}) {
    for (const bool bracketed_paste : {true, false}) {
      for (const HostileFolder& folder : folders) {
        const fs::path home = scratch.path() / ("case-" + std::to_string(window++));
        fs::create_directory(home);
        const bool sound = folder.reason[0] == '\0';
        const fs::path sound_folder = home / "it's a dir \xc3\xbc $(touch PWNED) `touch PWNED` !z ~ *";
        if (sound) fs::create_directory(sound_folder);
        const auto resume = resume_command("claude-code", id, sound ? sound_folder.string() : folder.cwd);
        ASSERT_TRUE(resume.has_value());
        const fs::path clipboard = home / "clipboard";
        write_file(clipboard, resume->command);

        const std::string where = std::string(folder.shape) + (bracketed_shell ? ", bash bracketed paste on" : ", off") +
                                  (bracketed_paste ? ", pasted bracketed" : ", pasted as typed");
        const auto pane = terminal.open_bash(home, bracketed_shell);
        ASSERT_TRUE(pane.has_value()) << where;
        ASSERT_TRUE(terminal.paste(*pane, clipboard, bracketed_paste)) << where;
        ASSERT_TRUE(terminal.press_enter(*pane)) << where;
        // The shell runs what it was given in order: once the CLI ran, any
        // command smuggled in ahead of it would have run too.
        const bool ran = wait_until([&] { return fs::exists(home / "result") || fs::exists(home / "PWNED"); });
        EXPECT_FALSE(fs::exists(home / "PWNED")) << where << "\n" << terminal.screen(*pane);
        EXPECT_FALSE(fs::exists(sound_folder / "PWNED")) << where;
        EXPECT_TRUE(ran) << where << ": the pasted command never ran\n" << terminal.screen(*pane);
        if (!ran) continue;
        EXPECT_EQ(read_file(home / "result"), (sound ? sound_folder : home).string() + "\n--resume\n" + id + "\n")
            << where << "\n" << terminal.screen(*pane);
      }
    }
  }
}

}  // namespace
