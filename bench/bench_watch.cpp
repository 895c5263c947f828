// Memory the live archive's watches add, for bench/live.bench.sh: a home of
// SOURCES Claude Code logs in FOLDERS project folders is watched by the real
// source watcher (a GLib file monitor per folder); the resident memory it
// adds is printed beside the same-run baseline of only walking the folders
// it watches (what any listing costs).
//
//   bench_watch SOURCES FOLDERS

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "shell/runtime/worker_pool.hpp"
#include "watch/source_watcher.hpp"
#include "watch/tree.hpp"

namespace {

long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_watch SOURCES FOLDERS\n");
    return 2;
  }
  const long sources = std::strtol(argv[1], nullptr, 10);
  const long folders = std::max(1L, std::strtol(argv[2], nullptr, 10));
  char pattern[] = "/tmp/tk-watch-bench-XXXXXX";
  const std::string home = ::mkdtemp(pattern);
  ::setenv("HOME", home.c_str(), 1);
  const std::string root = home + "/.claude/projects";
  for (long i = 0; i < sources; ++i) {
    const std::string dir = root + "/p" + std::to_string(i % folders);
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/s" + std::to_string(i) + ".jsonl") << "{}\n";
  }

  // Baseline: walking the folders once, as the watcher does before watching.
  const long before_walk = resident_kb();
  const auto dirs = tk::watch::list_directories(root, 1'000'000);
  const long walked = resident_kb() - before_walk;

  tk::shell::WorkerPool pool(2);
  const long before = resident_kb();
  {
    tk::watch::SourceWatcher watcher(
        [&pool](std::function<void()> work, std::function<void()> done) {
          pool.submit(std::move(work), std::move(done), [](std::string) {});
        },
        [](std::vector<std::string>) {});
    const auto started = std::chrono::steady_clock::now();
    watcher.start();
    while (!watcher.settled()) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    const long added = resident_kb() - before;
    std::printf("watching %ld sources in %zu folders: %zu monitors, set up in %.0f ms\n", sources, dirs.size(),
                watcher.monitor_count(), ms);
    std::printf("memory added by the watches: %ld kB (%.2f kB per monitor); same-run baseline, walking those folders: %ld kB\n",
                added, watcher.monitor_count() ? static_cast<double>(added) / static_cast<double>(watcher.monitor_count()) : 0.0,
                walked);
    if (const char* idle = std::getenv("BENCH_WATCH_IDLE_S")) {
      const clock_t cpu = std::clock();
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(idle));
      while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, TRUE);
      std::printf("idle cpu: %.3f s\n", static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC);
    }
  }
  std::filesystem::remove_all(home);
  return 0;
}
