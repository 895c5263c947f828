// The command line's speed, each beside the in-process figure of the same
// work in the same run: `threadkeep search WORD --json` as a cold process
// (start included) over 1,000,000 indexed messages, against
// search_messages in a warm process; and `threadkeep sessions --json` over
// 20,000 sessions. Also the most memory one search process took.
// Environment:
//  TK_BENCH_CLI_MESSAGES   messages in the index (default 1000000)
//  TK_BENCH_CLI_DIR        work folder (default /tmp/tk-bench-cli, emptied)
//  TK_BENCH_CLI_REUSE=1    search the kept folder without rebuilding
//  TK_THREADKEEP           the program (default build/threadkeep)

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>

#include "bench_support.hpp"
#include "cache/search/search.hpp"
#include "cache/writes.hpp"
#include "gen_corpus.hpp"
#include "query_set.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tk::bench::Clock;
using tk::bench::env_size;
using tk::bench::must;
using tk::bench::percentile;
using tk::bench::seconds_since;

struct Run {
  double ms = 0;
  long max_rss_kb = 0;
};

// One cold process with its output thrown away; its wall time and peak memory.
Run run_process(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    tk::bench::die("cannot start " + program);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double ms = seconds_since(start) * 1000;
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) tk::bench::die("failed: " + program + " " + args.front());
  return {ms, usage.ru_maxrss};
}

}  // namespace

int main() {
  tk::prepare_sqlite();
  const std::size_t messages = env_size("TK_BENCH_CLI_MESSAGES", 1000000);
  const char* dir = std::getenv("TK_BENCH_CLI_DIR");
  const fs::path work = dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::path("/tmp/tk-bench-cli");
  const char* program_env = std::getenv("TK_THREADKEEP");
  const std::string program = program_env != nullptr && *program_env != '\0' ? program_env : "build/threadkeep";
  const bool reuse = env_size("TK_BENCH_CLI_REUSE", 0) != 0;
  if (!reuse) fs::remove_all(work);
  fs::create_directories(work);
  ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);

  tk::bench::CorpusOptions options;
  options.messages_per_session = 50;
  options.mean_message_bytes = 250;
  options.sessions = (messages + options.messages_per_session - 1) / options.messages_per_session;
  const tk::bench::Corpus corpus(options);
  if (!reuse) {
    const auto start = Clock::now();
    for (std::size_t first = 0; first < options.sessions; first += 200) {
      std::vector<tk::CacheWrite> writes;
      for (std::size_t i = first; i < std::min(options.sessions, first + 200); ++i) writes.push_back(corpus.session_write(i));
      must(tk::cache_sessions_blocking(writes), "cache_sessions");
    }
    std::printf("corpus: %zu sessions, %zu messages, indexed in %.1f s\n", options.sessions,
                options.sessions * options.messages_per_session, seconds_since(start));
  }

  const auto queries = tk::bench::search_query_set(corpus, options.seed);
  must(tk::warm_search_blocking(), "warm");
  (void)must(tk::search_messages_blocking("warm", 100), "search");
  std::vector<double> in_process;
  std::vector<double> cold;
  long max_rss_kb = 0;
  for (int pass = 0; pass < 3; ++pass) {  // pass 0 warms the page cache and is not counted
    for (const auto& q : queries) {
      auto start = Clock::now();
      (void)must(tk::search_messages_blocking(q, 100), "search");
      const double ours_ms = seconds_since(start) * 1000;
      const Run run = run_process(program, {"search", q, "--json", "--limit", "100"});
      if (pass == 0) continue;
      in_process.push_back(ours_ms);
      cold.push_back(run.ms);
      max_rss_kb = std::max(max_rss_kb, run.max_rss_kb);
    }
  }
  std::printf("search: %zu queries x 2 passes at limit 100\n", queries.size());
  std::printf("  threadkeep search --json (cold process)  p50 %7.2f ms  p95 %7.2f ms (targets 50 / 100)\n",
              percentile(cold, 0.5), percentile(cold, 0.95));
  std::printf("  search_messages (warm, in process)       p50 %7.2f ms  p95 %7.2f ms\n", percentile(in_process, 0.5),
              percentile(in_process, 0.95));
  std::printf("  peak memory of one search process        %7.1f MB (target 100)\n", max_rss_kb / 1024.0);

  std::vector<double> listing;
  for (int i = 0; i < 11; ++i) {
    const Run run = run_process(program, {"sessions", "--json", "--limit", "10000"});
    if (i > 0) listing.push_back(run.ms);
  }
  std::printf("sessions --json --limit 10000 over %zu sessions (cold process)  p50 %7.2f ms (target 150)\n",
              options.sessions, percentile(listing, 0.5));
  return 0;
}
