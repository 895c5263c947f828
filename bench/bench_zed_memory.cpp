// What a small Zed database whose thread decompresses to tens of megabytes
// of tiny values costs: a thread blob of a few kilobytes that expands to
// about 51 MB of "{}," (in the messages array and as the whole thread),
// read as read_log_file reads it and indexed as a scan indexes it, each in
// a process of its own; prints the database's size, the time and the peak
// resident size over the process's size before. The same for an OpenCode
// message whose stored data is that text.
//   build/bench/bench_zed_memory [MB]

#include <sys/wait.h>
#include <unistd.h>

#include <zstd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "process_memory.hpp"
#include "scan/index_sources.hpp"
#include "sources/log_files.hpp"
#include "util/sqlite.hpp"

namespace {

using tk::bench::reset_peak;
using tk::bench::status_kb;

std::string compressed(const std::string& text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 19);
  if (ZSTD_isError(size)) std::abort();
  out.resize(size);
  return out;
}

// "{}," repeated to about `bytes`, inside `before` and `after`.
std::string empties(std::size_t bytes, const std::string& before, const std::string& after) {
  std::string out = before;
  out.reserve(bytes + before.size() + after.size());
  while (out.size() + 3 < bytes) out += "{},";
  out += "{}";
  out += after;
  return out;
}

void insert_thread(tk::sqlite::Database& db, const std::string& id, const std::string& thread) {
  auto row = db.prepare(
      "INSERT INTO threads VALUES (?1, 's', '2026-05-01T09:05:00Z', 'zstd', ?2, NULL, '/w', '0', '2026-05-01T09:00:00Z')");
  const std::string blob = compressed(thread);
  if (!row || !row->bind_text(1, id) ||
      sqlite3_bind_blob(row->get(), 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT) != SQLITE_OK ||
      row->step() != tk::sqlite::Step::done) {
    std::fprintf(stderr, "cannot write the thread\n");
    std::exit(1);
  }
}

// Runs `work` in a child process and prints its time and peak.
template <typename Work>
void measure(const char* what, Work work) {
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    const long before = status_kb("VmRSS");
    reset_peak();
    const auto start = std::chrono::steady_clock::now();
    const std::string answer = work();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = status_kb("VmHWM");
    std::printf("  %-44s %.2f s, peak +%.0f MB (%s)\n", what, seconds, static_cast<double>(peak - before) / 1024.0,
                answer.substr(0, 90).c_str());
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("  %-44s ended by signal or failure (%d)\n", what, status);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 51;
  const std::size_t bytes = megabytes * 1000 * 1000;
  const std::filesystem::path home = std::filesystem::temp_directory_path() / ("tk-zed-memory-" + std::to_string(getpid()));
  std::filesystem::create_directories(home / ".local/share/zed/threads");
  std::filesystem::create_directories(home / "data");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  const std::string path = (home / ".local/share/zed/threads/threads.db").string();
  {
    auto db = tk::sqlite::Database::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db || !db->exec("CREATE TABLE threads (id TEXT PRIMARY KEY, summary TEXT NOT NULL, updated_at TEXT NOT NULL,"
                         " data_type TEXT NOT NULL, data BLOB NOT NULL, parent_id TEXT, folder_paths TEXT,"
                         " folder_paths_order TEXT, created_at TEXT)")) {
      std::fprintf(stderr, "cannot create %s\n", path.c_str());
      return 1;
    }
    insert_thread(*db, "messages", empties(bytes, "{\"messages\":[", "]}"));
    insert_thread(*db, "array", empties(bytes, "[", "]"));
  }
  std::printf("zed database of %ju bytes, threads of %zu MB of \"{},\"\n",
              static_cast<std::uintmax_t>(std::filesystem::file_size(path)), megabytes);
  std::filesystem::create_directories(home / ".local/share/opencode");
  {
    auto db = tk::sqlite::Database::open((home / ".local/share/opencode/opencode.db").string(),
                                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    auto created = db ? db->exec("CREATE TABLE session (id PRIMARY KEY, title, directory, time_created, time_updated,"
                                 " time_archived); CREATE TABLE message (id PRIMARY KEY, session_id, time_created, data);"
                                 " CREATE TABLE part (id PRIMARY KEY, message_id, time_created, data);"
                                 " INSERT INTO session VALUES ('empties', 't', '/w', 1, 2, NULL);")
                      : tk::Status(tk::fail("closed"));
    auto row = db->prepare("INSERT INTO message VALUES ('m1', 'empties', 1, ?1)");
    if (!created || !row || !row->bind_text(1, empties(bytes, "[", "]")) || row->step() != tk::sqlite::Step::done) {
      std::fprintf(stderr, "cannot write the OpenCode database\n");
      return 1;
    }
  }
  for (const std::string source : {"zed://messages", "zed://array", "opencode://empties"}) {
    std::printf("%s:\n", source.c_str());
    measure("read_log_file", [&] {
      auto text = tk::read_log_file_blocking(source);
      return text ? std::to_string(text->size()) + " bytes" : text.error();
    });
    measure("index_sources", [&] {
      const std::string agent = source.substr(0, source.find(':'));
      auto answer = tk::scan::index_sources_blocking({{source, agent, "v:1"}}, false);
      return answer ? *answer : answer.error();
    });
  }
  std::filesystem::remove_all(home);
  return 0;
}
