// The command line over a cache filled here: arguments and exit statuses,
// the JSON shapes, finding a session by what a user types, and colour.

#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/cli.hpp"
#include "resume_command.hpp"
#include "test_cache_support.hpp"

namespace tk::testing {
namespace {

using nlohmann::json;

// What one call of the command line leaves behind: its exit status and the text of both streams,
// kept apart so that a test can tell data from complaints.
struct Ran {
  int status;
  std::string out;
  std::string err;
};

// Runs the command line inside the test process. Whether the output counts as a terminal is a
// plain flag on `io`, set before the call, so colour can be tested without a real terminal. The
// two texts are read only after `run` has returned.
Ran run_cli(std::vector<std::string> args, bool terminal = false) {
  cli::Io io;
  io.terminal = terminal;
  const int status = cli::run(args, io);
  return {status, io.out, io.err};
}

class CliTest : public CacheTest {
 protected:
  // The base fixture comes first. NO_COLOR is then dropped, because a value inherited from the
  // shell that starts the tests would change the colour results.
  void SetUp() override {
    CacheTest::SetUp();
    ::unsetenv("NO_COLOR");
  }

  // Two sessions chosen to differ where the tests look. Both agent ids begin with `0199`, so that
  // prefix is ambiguous while `0199a` and `0199b` each fit one. The word zebra is in both. The
  // older session has two messages and the newer three, and their dates lie two days apart, so
  // order and date filters have one right answer.
  void fill() {
    CacheSession older = session("codex:older", "Fix the flaky zebra test", "2025-06-01T10:00:00.000Z");
    older.started_at = "2025-06-01T09:00:00.000Z";
    older.agent_session_id = "0199aaaa-1111";
    // The title carries a real ESC and BEL, the sequence that sets a terminal's window title. A
    // hex escape in C++ takes in each hex digit that follows it, so the characters after `\x1b`
    // and `\x07` must not be hex digits; here they are a bracket and a space.
    CacheSession newer = session("claude-code:newer", "Title with \x1b]0;owned\x07 escape", "2025-06-03T10:00:00.000Z");
    newer.agent = "claude-code";
    newer.project = "api";
    newer.started_at = "2025-06-03T09:00:00.000Z";
    newer.agent_session_id = "0199bbbb-2222";
    newer.cwd = "/work/api";
    expect_ok(cache_sessions_blocking({
        write_of("/logs/older.jsonl", older,
                 {message("m0", 0, "user", "why is the zebra test flaky"), message("m1", 1, "assistant", "a race")}),
        write_of("/logs/newer.jsonl", newer,
                 {message("m0", 0, "user", "hello <b>api</b> & zebra"), message("m1", 1, "assistant", "hi"),
                  message("m2", 2, "user", "bye")}),
    }));
  }
};

TEST_F(CliTest, ArgumentsAndFailuresGiveTheirExitStatus) {
  // The cache is needed even for rows about status 0: without one, `sessions` ends with 1.
  fill();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;  // in standard error (or output for help)
  };
  // Status 2 means the arguments themselves were refused, 1 that they were sound but named no
  // single session, and 0 success. `2025-02-30` has the right form but is no day of the calendar,
  // and `5:2` is a range that runs backwards. `0199` fails because it fits both sessions.
  const std::vector<Case> cases = {
      {{}, 2, "subcommand"},
      {{"--color=never", "serach", "zebra"}, 2, "unknown subcommand serach"},
      {{"search"}, 2, "QUERY"},
      {{"search", "zebra", "--json", "--jsonl"}, 2, "excludes"},
      {{"search", "zebra", "--role", "robot"}, 2, "unknown role"},
      {{"search", "zebra", "--limit", "100000"}, 2, "--limit"},
      {{"sessions", "--limit", "0"}, 2, "--limit"},
      {{"sessions", "--agent", "no-such-agent"}, 2, "unknown agent"},
      {{"sessions", "--since", "2025-02-30"}, 2, "--since"},
      {{"sessions", "--since", "2025-06-05", "--until", "2025-06-01"}, 2, "before"},
      {{"usage", "--by", "year"}, 2, "--by"},
      {{"show", "codex:older", "--messages", "5:2"}, 2, "--messages"},
      {{"show", "codex:older", "--format", "pdf"}, 2, "--format"},
      {{"show", "nothing-like-it"}, 1, "no session matches"},
      {{"show", "0199"}, 1, "matches"},
      {{"resume", "nothing-like-it"}, 1, "no session matches"},
      {{"sessions", "--help"}, 0, "Usage:"},
      {{"sessions", "--color=never"}, 0, ""},
  };
  for (const auto& c : cases) {
    const Ran ran = run_cli(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(ran.status, c.status) << shown << "\n" << ran.err;
    // Help goes to output and complaints to standard error, so both are searched together. An
    // empty `said` is found at position 0, which leaves the last row checking its status alone.
    EXPECT_NE((ran.err + ran.out).find(c.said), std::string::npos) << shown << "\n" << ran.err;
    // A refused command line must print nothing to output, so a program reading the pipe never
    // takes a complaint for data.
    if (c.status == 2) EXPECT_TRUE(ran.out.empty()) << shown;
  }
}

// Decides from the arguments alone whether the command line handles them. An unknown word or a
// bare path does not count, and a leading `--color=never` does not hide the subcommand after it.
TEST(CliDispatch, OnlyASubcommandHelpOrVersionTakesTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    bool command_line;
  };
  for (const Case& c : std::vector<Case>{{{}, false},
                                         {{"ignored-argument"}, false},
                                         {{"/home/me/some.jsonl"}, false},
                                         {{"search", "x"}, true},
                                         {{"mcp"}, true},
                                         {{"--help"}, true},
                                         {{"--version"}, true},
                                         {{"--color=never", "sessions"}, true}}) {
    // The program name takes place 0, as in `main`, so the row without arguments gives a count of
    // 1. There is no closing null pointer here, so the function has to stop at the count.
    std::vector<char*> argv{const_cast<char*>("threadkeep")};
    // The pointers borrow the strings of `c.args`, which live past the call. The cast only fits
    // the type of `main`'s argument; nothing may write through it.
    for (auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    EXPECT_EQ(cli::wants_command_line(static_cast<int>(argv.size()), argv.data()), c.command_line)
        << (c.args.empty() ? "" : c.args[0]);
  }
}

TEST_F(CliTest, WithoutACacheOfThisVersionItSaysSoAndWritesNothing) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"sessions", "--json"}, {"search", "zebra"}, {"usage"}, {"sources"}, {"show", "x"}}) {
    const Ran ran = run_cli(args);
    EXPECT_EQ(ran.status, 1) << args[0];
    EXPECT_NE(ran.err.find("no archive yet"), std::string::npos) << args[0] << ": " << ran.err;
    EXPECT_TRUE(ran.out.empty());
    // Checked after each command, so a failure names the one that created the file.
    EXPECT_FALSE(std::filesystem::exists(db_path())) << args[0];
  }
  // A cache of another version is left for the window to bring up to date.
  fill();
  (void)raw().prepare("PRAGMA user_version = 3;")->step();
  // Taken after the version was changed, so the change made by the test itself is not counted as a
  // difference.
  const std::string before = dump();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"sessions"}, {"search", "zebra"}, {"usage"}, {"sources"}}) {
    const Ran ran = run_cli(args);
    EXPECT_EQ(ran.status, 1) << args[0];
    EXPECT_NE(ran.err.find("another version"), std::string::npos) << args[0] << ": " << ran.err;
  }
  EXPECT_EQ(dump(), before);
  // SQLite keeps `user_version` in the database header and not in a table, so it gets a check of
  // its own.
  EXPECT_EQ(column("PRAGMA user_version"), std::vector<std::string>{"3"});
}

TEST_F(CliTest, JsonOutputsHaveTheirVersionAndStableMembers) {
  fill();
  const json sessions = json::parse(run_cli({"sessions", "--json"}).out);
  EXPECT_EQ(sessions["schema_version"], 1);
  // This has to stop the test on failure: indexing a constant JSON array past its end is
  // undefined.
  ASSERT_EQ(sessions["sessions"].size(), 2u);
  EXPECT_EQ(sessions["sessions"][0]["id"], "claude-code:newer");  // newest first
  for (const char* member : {"id", "agent_session_id", "agent", "title", "project", "cwd", "started_at",
                             "updated_at", "message_count", "removed"}) {
    EXPECT_TRUE(sessions["sessions"][0].contains(member)) << member;
  }
  // The older session is the codex one and was last updated on 1 June, inside the bound of 2 June;
  // the newer one dates from 3 June.
  const json one = json::parse(run_cli({"sessions", "--json", "--agent", "codex", "--until", "2025-06-02"}).out);
  ASSERT_EQ(one["sessions"].size(), 1u);
  EXPECT_EQ(one["sessions"][0]["id"], "codex:older");

  const json hits = json::parse(run_cli({"search", "zebra", "--json", "--project", "api"}).out);
  EXPECT_EQ(hits["schema_version"], 1);
  ASSERT_FALSE(hits["hits"].empty());
  const json& hit = hits["hits"][0];
  EXPECT_EQ(hit["session_id"], "claude-code:newer");
  EXPECT_EQ(hit["project"], "api");
  // Plain text, not the page's HTML fragment.
  EXPECT_EQ(hit["snippet"], "hello <b>api</b> & zebra");

  const Ran lines = run_cli({"search", "zebra", "--jsonl"});
  std::size_t count = 0;
  // Steps from line to line: `at` moves to one past the next newline. For "A\nB\n" it takes the
  // values 0, 2 and 4, and 4 is the size, so the walk ends after two lines. It relies on a newline
  // after the last record too.
  for (std::size_t at = 0; at < lines.out.size(); at = lines.out.find('\n', at) + 1, ++count) {
    const json line = json::parse(lines.out.substr(at, lines.out.find('\n', at) - at));
    EXPECT_EQ(line["schema_version"], 1);
    EXPECT_TRUE(line.contains("session_id"));
  }
  // A lower bound, since the older session has the word in its title as well as in a message.
  EXPECT_GE(count, 2u);

  // `1:` leaves the end open, so messages 1 and 2 of the three remain. `index` is the place in the
  // whole session, which is why the first one shown has 1 and not 0.
  const json shown = json::parse(run_cli({"show", "claude-code:newer", "--format", "json", "--messages", "1:"}).out);
  EXPECT_EQ(shown["session"]["id"], "claude-code:newer");
  ASSERT_EQ(shown["messages"].size(), 2u);
  EXPECT_EQ(shown["messages"][0]["index"], 1);
  EXPECT_EQ(shown["messages"][1]["text"], "bye");

  const json sources = json::parse(run_cli({"sources", "--json"}).out);
  EXPECT_EQ(sources["sources"].size(), 2u);
  EXPECT_EQ(sources["sources"][0]["ok"], true);

  const json usage = json::parse(run_cli({"usage", "--by", "agent", "--json"}).out);
  EXPECT_EQ(usage["schema_version"], 1);
  EXPECT_EQ(usage["by"], "agent");
  EXPECT_TRUE(usage["totals"].contains("input_tokens"));
}

TEST_F(CliTest, ASessionIsFoundByItsIdOrAUniquePrefixOfEitherId) {
  fill();
  struct Case {
    std::string typed;
    std::string found;
  };
  // The rows cover a full session id, the start of one, the start of an agent's own id, and that
  // id in full.
  for (const Case& c : std::vector<Case>{{"codex:older", "codex:older"},
                                         {"claude", "claude-code:newer"},
                                         {"0199a", "codex:older"},
                                         {"0199bbbb-2222", "claude-code:newer"}}) {
    const Ran ran = run_cli({"show", c.typed, "--format", "json", "--messages", ":0"});
    ASSERT_EQ(ran.status, 0) << c.typed << ": " << ran.err;
    EXPECT_EQ(json::parse(ran.out)["session"]["id"], c.found) << c.typed;
  }
}

TEST_F(CliTest, ColourOnlyOnATerminalThatWantsIt) {
  fill();
  struct Case {
    std::vector<std::string> args;
    bool terminal;
    const char* no_colour;
    bool coloured;
  };
  for (const Case& c : std::vector<Case>{{{"sessions"}, true, nullptr, true},
                                         {{"sessions"}, false, nullptr, false},
                                         {{"sessions"}, true, "1", false},
                                         {{"sessions", "--color=never"}, true, nullptr, false},
                                         {{"sessions", "--color=always"}, false, nullptr, true},
                                         {{"--color=always", "search", "zebra"}, false, nullptr, true}}) {
    // A null `no_colour` leaves the variable unset. It is removed again straight after the run,
    // before the assertion that may leave the test early, so no later row or test inherits it.
    if (c.no_colour) ::setenv("NO_COLOR", c.no_colour, 1);
    const Ran ran = run_cli(c.args, c.terminal);
    ::unsetenv("NO_COLOR");
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out.find("\x1b[") != std::string::npos, c.coloured) << c.args.back() << " " << c.terminal;
  }
}

TEST_F(CliTest, TextFromLogsCannotDriveTheTerminal) {
  fill();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"sessions"}, {"search", "api"}, {"show", "claude-code:newer"}}) {
    // Run without a terminal, so no colour codes are written and an ESC in the output could only
    // come from the stored text.
    const Ran ran = run_cli(args);
    ASSERT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out.find('\x1b'), std::string::npos) << args[0];
    EXPECT_EQ(ran.out.find('\x07'), std::string::npos) << args[0];
  }
  // The escape shows as a replacement character rather than vanishing.
  const Ran listing = run_cli({"sessions"});
  EXPECT_NE(listing.out.find("ID"), std::string::npos);
  // These three bytes are U+FFFD in UTF-8.
  EXPECT_NE(listing.out.find("\xEF\xBF\xBD"), std::string::npos);
}

TEST_F(CliTest, ResumePrintsTheWindowsSafeCommand) {
  fill();
  const Ran ran = run_cli({"resume", "0199b"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  // The expected text comes from `resume_command` itself, so the test holds the two together
  // without fixing the wording of the command.
  const auto expected = resume_command("claude-code", "0199bbbb-2222", "/work/api");
  ASSERT_TRUE(expected);
  EXPECT_EQ(ran.out, expected->command + "\n");
}

// The completions are written by hand: each names every subcommand and every
// option the subcommands' help lists.
TEST(CliCompletions, NameEverySubcommandAndOption) {
  // A list of its own: a new subcommand has to be added here before its completions are checked.
  const std::vector<std::string> subcommands = {"search", "sessions", "show", "usage", "sources", "resume", "mcp"};
  for (const char* file : {"threadkeep.bash", "threadkeep.zsh", "threadkeep.fish"}) {
    std::ifstream in(std::string(TK_COMPLETIONS) + "/" + file);
    ASSERT_TRUE(in) << file;
    std::stringstream text;
    text << in.rdbuf();
    const std::string script = text.str();
    for (const auto& sub : subcommands) {
      EXPECT_NE(script.find(sub), std::string::npos) << file << ": " << sub;
      const Ran help = run_cli({sub, "--help"});
      ASSERT_EQ(help.status, 0) << sub;
      // Takes an option only where it opens a help line after exactly two spaces. The name ends at
      // the first character that is not a lower-case letter, so a name with an inner hyphen would
      // be cut there.
      const std::regex option(R"(\n  (--[a-z]+))");
      // The iterator points into `help.out` and `option`, so both must stay alive and unchanged
      // during the loop.
      for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end; ++it) {
        const std::string name = (*it)[1].str();
        // fish names long options without their dashes.
        const std::string written = std::string(file).ends_with(".fish") ? "-l " + name.substr(2) : name;
        EXPECT_NE(script.find(written), std::string::npos) << file << ": " << sub << " " << name;
      }
    }
  }
}

}  // namespace
}  // namespace tk::testing
