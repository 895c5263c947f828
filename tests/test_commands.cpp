// The command table and the bridge's rules: exact names, argument errors that
// name the argument and the command, worker failures, results off the event
// loop, several calls in flight at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <glib.h>

#include "commands.hpp"
#include "shell/runtime/worker_pool.hpp"

namespace {

TEST(CommandTable, NamesAreExactAndCaseSensitive) {
  // Compared as a list at the end, so the order of the table counts as well as the names.
  const std::vector<std::string_view> expected = {
      "list_log_files", "read_log_file", "read_subagent_logs", "load_cache_snapshot", "cache_sessions",  "index_sources",   "prune_cache",
      "build_search_index", "search_messages", "count_search_matches", "parse_search_query", "write_export", "load_insights", "set_tray_locale",
      "forget_sessions", "forget_removed_sessions", "kept_copies_status", "set_keep_copies", "load_session_links", "store_matched_projects", "cancel_search",
      "list_source_places", "read_retention_settings"};
  std::vector<std::string_view> names;
  for (const tk::Command& c : tk::all_commands()) {
    names.push_back(c.name);
    // Compares addresses, so the lookup has to return the table's own entry. It also rules out two
    // entries with one name: the lookup gives one address, and the other entry would fail.
    EXPECT_EQ(tk::find_command(c.name), &c) << c.name;
    EXPECT_NE(c.run, nullptr) << c.name;
    // These two are the only ones that run on the event loop; a new command with that placement
    // must be named here.
    const bool inline_command = c.name == "set_tray_locale" || c.name == "cancel_search";
    EXPECT_EQ(c.placement == tk::Placement::event_loop, inline_command) << c.name;
  }
  EXPECT_EQ(names, expected);
  // Near misses: a letter short, another case, a trailing space, and the empty name.
  for (const char* name : {"list_log_file", "List_log_files", "list_log_files ", ""}) {
    EXPECT_EQ(tk::find_command(name), nullptr) << name;
  }
  EXPECT_EQ(tk::unknown_command_error("list_log_file"), "unknown command: list_log_file");
}

// Runs a command directly on the test's thread, without the pool. The context is empty, so no tray
// handler is set. The result of the lookup is used unchecked, so `name` must be in the table.
tk::Answer run(const char* name, std::string_view args) {
  return tk::run_command(*tk::find_command(name), args, tk::CommandContext{});
}

TEST(CommandArguments, MissingOrWrongArgumentsNameArgumentAndCommand) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  // The texts are compared whole, so their wording is part of what the bridge promises. A fault in
  // an argument itself is told as "argument `x` of command y"; one inside the writes, source keys
  // or places gives the path to it, such as `writes[0].sourceStamp`. Numbers are not converted:
  // neither "5" nor 2.5 passes as an integer. Elements are counted from 0, so in
  // `["codex","nobody"]` the wrong one is element 1.
  const Case cases[] = {
      {"read_log_file", "{}", "argument `path` of command read_log_file is missing"},
      {"read_log_file", R"({"path":1})", "argument `path` of command read_log_file must be text"},
      {"read_subagent_logs", R"({"path":"/p.jsonl"})", "argument `agent` of command read_subagent_logs is missing"},
      {"search_messages", R"({"query":"x","limit":"5"})", "argument `limit` of command search_messages must be an integer"},
      {"search_messages", R"({"query":"x","limit":2.5})", "argument `limit` of command search_messages must be an integer"},
      {"cache_sessions", R"({"writes":{}})", "argument `writes` of command cache_sessions must be an array"},
      {"cache_sessions", R"({"writes":[],"indexLater":1})", "argument `indexLater` of command cache_sessions must be a boolean"},
      {"cache_sessions", R"({"writes":[{"sourceKey":"k"}]})",
       "invalid argument of command cache_sessions: writes[0].sourceStamp is missing"},
      {"prune_cache", R"({"keepSourceKeys":["a",2]})",
       "invalid argument of command prune_cache: keepSourceKeys[1] must be text"},
      {"write_export", R"({"dir":"/tmp","filename":"a.md"})", "argument `content` of command write_export is missing"},
      {"write_export", R"({"dir":"/tmp","filename":"a.md","content":"","encoding":"hex"})",
       "argument `encoding` of command write_export must be text or base64"},
      {"set_tray_locale", "{}", "argument `locale` of command set_tray_locale is missing"},
      {"search_messages", R"({"query":"x","agents":"codex"})",
       "argument `agents` of command search_messages must be an array of text"},
      {"search_messages", R"({"query":"x","agents":["codex","nobody"]})",
       "argument `agents` of command search_messages: element 1 must be an agent id"},
      {"search_messages", R"({"query":"x","projects":[3]})",
       "argument `projects` of command search_messages: element 0 must be text"},
      {"search_messages", R"({"query":"x","roles":["title"]})",
       "argument `roles` of command search_messages: element 0 must be \"user\", \"assistant\", \"tool\" or \"system\""},
      {"search_messages", R"({"query":"x","after":"June"})",
       "argument `after` of command search_messages must be a date (YYYY-MM-DD)"},
      {"search_messages", R"({"query":"x","before":20250601})",
       "argument `before` of command search_messages must be text"},
      {"search_messages", R"({"query":"x","sort":"oldest"})",
       "argument `sort` of command search_messages must be \"relevance\" or \"newest\""},
      {"search_messages", R"({"query":"x","queryId":"7"})",
       "argument `queryId` of command search_messages must be an integer"},
      {"cancel_search", "{}", "argument `queryId` of command cancel_search is missing"},
      {"cancel_search", R"({"queryId":1.5})", "argument `queryId` of command cancel_search must be an integer"},
      {"load_cache_snapshot", R"({"limit":-1})", "argument `limit` of command load_cache_snapshot must not be negative"},
      {"load_cache_snapshot", R"({"offset":"10"})", "argument `offset` of command load_cache_snapshot must be an integer"},
      {"load_cache_snapshot", R"({"sources":0})", "argument `sources` of command load_cache_snapshot must be true or false"},
      {"load_cache_snapshot", R"({"layout":"rows"})", "argument `layout` of command load_cache_snapshot must be \"records\" or \"columns\""},
      {"load_cache_snapshot", R"({"layout":1})", "argument `layout` of command load_cache_snapshot must be text"},
      {"list_log_files", R"({"within":"/home"})", "argument `within` of command list_log_files must be an array"},
      {"list_log_files", R"({"within":[1]})", "invalid argument of command list_log_files: within[0] must be text"},
      {"read_log_file", "[1]", "the arguments of command read_log_file must be a JSON object"},
      {"read_log_file", "{not json", "the arguments of command read_log_file must be a JSON object"},
  };
  for (const auto& c : cases) {
    // No cache is prepared for this test: the arguments have to be refused before the operation
    // gets to work.
    const tk::Answer a = run(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command << " " << c.args;
    EXPECT_EQ(a.text, c.error) << c.command << " " << c.args;
  }
}

TEST(CommandArguments, AbsentOrNullLimitAndEmptyBodyAreAccepted) {
  // The operation's own answer (value or error) comes back, not an argument error.
  for (const char* args : {R"({"query":"x"})", R"({"query":"x","limit":null})",
                           R"({"query":"x","agents":null,"projects":null,"roles":null,"after":null,"before":null,"sort":null,"queryId":null})",
                           R"({"query":"x","agents":["codex"],"roles":["user"],"after":"2025-06-01","before":"2025-07-01T00:00:00.000Z","sort":"newest","queryId":3})"}) {
    const tk::Answer a = run("search_messages", args);
    // Whether the search itself succeeds is left open, as it may have no cache to read; only a
    // complaint about an argument counts as a failure.
    EXPECT_EQ(a.text.find("argument"), std::string::npos) << a.text;
  }
  // Cancelling an id that no search here has used is not an error.
  EXPECT_EQ(run("cancel_search", R"({"queryId":12})").text, "null");
  // An empty body counts as an object without members.
  EXPECT_TRUE(run("list_log_files", "").ok);
  EXPECT_TRUE(run("list_log_files", "{}").ok);
  EXPECT_TRUE(run("list_log_files", R"({"within":null})").ok);
  // An empty list differs from null: it names no place to look in, so nothing is listed.
  EXPECT_EQ(run("list_log_files", R"({"within":[]})").text, "[]");
}

TEST(ParseSearchQuery, AnswersTheChipsAndErrorsOfTheBox) {
  // The backslashes belong to the JSON, so the query itself reads: fix "exit code" -flaky
  // agent:claude agent:nope, followed by a control character. That last character leaves neither a
  // term nor an error behind.
  const tk::Answer answer = run("parse_search_query", R"({"query":"fix \"exit code\" -flaky agent:claude agent:nope \u0001"})");
  // Each part of the query lands in its own list: the quoted words in phrases, the word after the
  // minus in excluded, and the known agent in filters under its full id, `claude-code`. The
  // unknown agent becomes an error and does not spoil the rest. The answer is compared as text, so
  // the alphabetical order of the keys counts too.
  EXPECT_EQ(answer.text,
            R"({"errors":[{"kind":"unknownAgent","text":"Unknown agent: nope","value":"nope"}],"excluded":["flaky"],)"
            R"("filters":[{"key":"agent","label":"Claude Code","text":"agent:claude","value":"claude-code"}],"phrases":["exit code"],"terms":["fix"]})");
}

TEST(SetTrayLocale, AnswersNullWithoutATrayAndPassesTheLocaleOn) {
  // With no handler in the context the command still succeeds, so a page need not know whether
  // there is a tray.
  EXPECT_EQ(run("set_tray_locale", R"({"locale":"zh"})").text, "null");

  tk::CommandContext context;
  std::string seen;
  // Stands in for the tray: it notes the locale it was given and fails for one chosen value, which
  // lets both outcomes be seen through the command's answer.
  context.set_tray_locale = [&](std::string_view locale) -> tk::Status {
    seen = locale;
    if (locale == "bad") return tk::fail("cannot set label");
    return tk::ok_status();
  };
  const tk::Command& c = *tk::find_command("set_tray_locale");
  EXPECT_EQ(tk::run_command(c, R"({"locale":"zh"})", context).text, "null");
  EXPECT_EQ(seen, "zh");
  const tk::Answer bad = tk::run_command(c, R"({"locale":"bad"})", context);
  EXPECT_FALSE(bad.ok);
  // The handler's own message comes through as it is, without a prefix.
  EXPECT_EQ(bad.text, "cannot set label");
}

TEST(WorkerFailure, PrefixesPerCommandAndListDegradesToEmpty) {
  // The prefix tells which kind of work broke, and several commands share one: loading, writing
  // and pruning the cache all report a cache task.
  const std::pair<const char*, const char*> cases[] = {
      {"read_log_file", "read task failed: boom"},     {"load_cache_snapshot", "cache task failed: boom"},
      {"cache_sessions", "cache task failed: boom"},   {"prune_cache", "cache task failed: boom"},
      {"search_messages", "search task failed: boom"}, {"write_export", "export task failed: boom"},
  };
  for (const auto& [name, text] : cases) {
    const tk::Answer a = tk::worker_failure(*tk::find_command(name), "boom");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, text);
  }
  // Listing is the exception: a failed worker gives a successful empty list, in the same shape as
  // when no logs are found.
  const tk::Answer list = tk::worker_failure(*tk::find_command("list_log_files"), "boom");
  EXPECT_TRUE(list.ok);
  EXPECT_EQ(list.text, "[]");
}

// Runs the default main context until `done` or a deadline.
void pump_until(const std::function<bool()>& done) {
  // The time limit turns a completion that never arrives into a failed check instead of a test
  // that hangs. A steady clock is used so that setting the system time cannot stretch or shorten
  // the wait. Each round of the loop returns at once when nothing is pending, so the condition and
  // the deadline keep being looked at.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
}

TEST(WorkerPool, CompletionsArriveOnTheEventLoopThread) {
  tk::shell::WorkerPool pool(2);
  // The test's own thread plays the event loop, because it is the one that runs the main context
  // in `pump_until`.
  const auto loop_thread = std::this_thread::get_id();
  std::thread::id worker_thread;
  std::thread::id done_thread;
  bool finished = false;
  // The job records the worker's thread and the completion records the loop's. The failure
  // callback sets `finished` too, so a failing job ends the wait at once rather than after ten
  // seconds.
  pool.submit([&] { worker_thread = std::this_thread::get_id(); }, [&] { done_thread = std::this_thread::get_id(); finished = true; },
              [&](const std::string&) { finished = true; });
  pump_until([&] { return finished; });
  EXPECT_NE(worker_thread, loop_thread);
  EXPECT_EQ(done_thread, loop_thread);
}

TEST(WorkerPool, AThrowingJobReportsItsCause) {
  tk::shell::WorkerPool pool(1);
  std::string cause;
  bool finished = false;
  // If the pool took the throw for success, `finished` would still be set and `cause` would stay
  // empty, so the comparison below would fail without a long wait.
  pool.submit([] { throw std::runtime_error("disk on fire"); }, [&] { finished = true; },
              [&](const std::string& c) { cause = c; finished = true; });
  pump_until([&] { return finished; });
  EXPECT_EQ(cause, "disk on fire");
}

TEST(WorkerPool, TwoCallsInFlightAtOnceBothComplete) {
  // Each job waits until both have started: a pool that ran them one after
  // another would never finish either.
  tk::shell::WorkerPool pool(2);
  std::mutex m;
  std::condition_variable cv;
  // Shared by the two workers and touched only under `m`. It never goes down, so once it reaches 2
  // it stays there for whichever job looks later.
  int started = 0;
  int completed = 0;
  auto job = [&] {
    std::unique_lock lock(m);
    ++started;
    cv.notify_all();
    // Waiting gives up the lock, which lets the second job in. The first sees 1 and waits; the
    // second makes it 2, wakes the first and finds its own condition already met. On a pool that
    // ran them in turn, the first would throw after five seconds and only the second would
    // complete, leaving `completed` at 1.
    if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return started == 2; })) throw std::runtime_error("alone");
  };
  // Both jobs are handed over before the loop is run. `completed` needs no lock, since completions
  // run on this thread, inside `pump_until`.
  for (int i = 0; i < 2; ++i) pool.submit(job, [&] { ++completed; }, [&](const std::string&) {});
  pump_until([&] { return completed == 2; });
  EXPECT_EQ(completed, 2);
}

}  // namespace
