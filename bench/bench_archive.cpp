// Drives the kept copies' figures for bench/archive.bench.sh, through the
// core's own scan (list, prune to what is listed, index what changed, as the
// page does), with HOME and XDG_DATA_HOME as the script sets them:
//
//   bench_archive scan             a cold scan without copies into
//                                  $XDG_DATA_HOME/off, one with copies into
//                                  .../on, then a warm rescan of every
//                                  source; prints the times, the sources'
//                                  bytes and the store's
//   bench_archive appends N        N appends to one live log, each kept;
//                                  prints the store's growth beside the
//                                  compressed size of what was appended
//   bench_archive removal MOVE     scans, deletes every third source, scans
//                                  again; checks every session is still
//                                  listed, read and found; then moves MOVE
//                                  sources and checks nothing is doubled

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/kept_copies.hpp"
#include "cache/database.hpp"
#include "cache/search/search.hpp"
#include "cache/snapshot.hpp"
#include "cache/writes.hpp"
#include "scan/index_sources.hpp"
#include "sources/log_files.hpp"
#include "util/app_dirs.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kGroup = 32;
constexpr unsigned kThreads = 4;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::uint64_t folder_bytes(const fs::path& dir) {
  std::uint64_t bytes = 0;
  std::error_code error;
  for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error)) bytes += it->file_size(error);
  }
  return bytes;
}

// Indexes the sources in groups on a few threads, as the page keeps a few
// groups in flight; answers how many failed.
std::size_t index_all(const std::vector<tk::SourceToIndex>& sources, bool index_later) {
  // The script's resource is looked up once here first: its first lookups
  // on several threads at once can race inside GLib.
  (void)tk::scan::index_sources_blocking({}, index_later);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> failed{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (;;) {
        const std::size_t first = next.fetch_add(kGroup);
        if (first >= sources.size()) return;
        const std::vector<tk::SourceToIndex> group(sources.begin() + static_cast<std::ptrdiff_t>(first),
                                                   sources.begin() + static_cast<std::ptrdiff_t>(std::min(first + kGroup, sources.size())));
        auto outcomes = tk::scan::index_sources_blocking(group, index_later);
        if (!outcomes) {
          failed += group.size();
          continue;
        }
        for (const auto& outcome : nlohmann::json::parse(*outcomes)) failed += outcome["ok"].get<bool>() ? 0 : 1;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  return failed;
}

struct Scanned {
  std::vector<tk::LogFile> listed;
  std::size_t indexed = 0;
  std::size_t failed = 0;
};

// One scan as the page makes it; `all` indexes every listed source.
Scanned scan(bool all = false) {
  Scanned out;
  out.listed = tk::list_log_files_blocking();
  auto snapshot = tk::load_cache_snapshot_blocking();
  std::map<std::string, std::string> stamps;
  if (snapshot) {
    for (const auto& s : snapshot->sources) stamps[s.source_key] = s.source_stamp;
  }
  const bool cold = stamps.empty();
  std::vector<std::string> keep;
  std::vector<tk::SourceToIndex> changed;
  for (const tk::LogFile& file : out.listed) {
    keep.push_back(file.path);
    if (all || stamps[file.path] != file.stamp) changed.push_back({file.path, file.agent, file.stamp});
  }
  (void)tk::prune_cache_blocking(keep);
  out.indexed = changed.size();
  out.failed = index_all(changed, cold);
  if (cold) (void)tk::build_search_index_blocking();
  return out;
}

std::uint64_t sources_bytes(const std::vector<tk::LogFile>& listed) {
  std::uint64_t bytes = 0;
  for (const tk::LogFile& file : listed) {
    if (auto text = tk::read_log_file_blocking(file.path)) bytes += text->size();
  }
  return bytes;
}

fs::path kept_folder() { return fs::path(*tk::app_data_dir()) / "kept"; }

int run_scan() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home == nullptr) return 2;
  const std::string data = data_home;
  ::setenv("XDG_DATA_HOME", (data + "/off").c_str(), 1);
  ::setenv("THREADKEEP_KEEP_COPIES", "0", 1);
  auto start = Clock::now();
  const Scanned off = scan();
  const double off_seconds = seconds_since(start);

  ::setenv("XDG_DATA_HOME", (data + "/on").c_str(), 1);
  ::unsetenv("THREADKEEP_KEEP_COPIES");
  start = Clock::now();
  const Scanned on = scan();
  const double on_seconds = seconds_since(start);
  const std::uint64_t kept = folder_bytes(kept_folder());

  start = Clock::now();
  const Scanned warm = scan(true);
  const double warm_seconds = seconds_since(start);
  const std::uint64_t kept_after = folder_bytes(kept_folder());

  const nlohmann::json out = {{"sources", on.listed.size()},     {"failed", off.failed + on.failed + warm.failed},
                              {"sourceBytes", sources_bytes(on.listed)}, {"keptBytes", kept},
                              {"offSeconds", off_seconds},      {"onSeconds", on_seconds},
                              {"warmSeconds", warm_seconds},    {"warmWrittenBytes", kept_after - kept}};
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

std::string line(int i) {
  return R"({"type":"assistant","timestamp":"2026-01-01T10:00:00Z","message":{"role":"assistant","content":[{"type":"text","text":"Step )" +
         std::to_string(i) + ": ran the suite again, " + std::to_string(i * 7919 % 1000) +
         R"( tests passed and the linter found )" + std::to_string(i % 17) + R"( warnings in src/module_)" +
         std::to_string(i % 23) + R"(.cpp"}]}})" + "\n";
}

int run_appends(int count) {
  const std::string path = std::string(std::getenv("HOME")) + "/.claude/projects/-work-live/live.jsonl";
  std::string text;
  for (int i = 0; i < 200; ++i) text += line(i);
  (void)tk::archive::keep(path, "claude-code", "0", text);
  const std::uint64_t before = folder_bytes(kept_folder());
  std::string appended;
  std::uint64_t pieces_compressed = 0;
  for (int i = 0; i < count; ++i) {
    const std::string piece = line(200 + i);
    text += piece;
    appended += piece;
    std::string out(ZSTD_compressBound(piece.size()), '\0');
    pieces_compressed += ZSTD_compress(out.data(), out.size(), piece.data(), piece.size(), 3);
    (void)tk::archive::keep(path, "claude-code", std::to_string(i + 1), text);
  }
  std::string whole(ZSTD_compressBound(appended.size()), '\0');
  const std::size_t appended_compressed = ZSTD_compress(whole.data(), whole.size(), appended.data(), appended.size(), 3);
  const bool intact = tk::archive::kept_text(path) == text;
  const nlohmann::json out = {{"appends", count},
                              {"appendedBytes", appended.size()},
                              {"appendedCompressedAtOnce", appended_compressed},
                              {"appendsCompressedOneByOne", pieces_compressed},
                              {"storeGrowth", folder_bytes(kept_folder()) - before},
                              {"intact", intact}};
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

// The start of a session's first message row, as the cache holds it.
std::string first_message(const std::string& session_id) {
  auto db = tk::open_db();
  if (!db) return {};
  auto statement = db->prepare("SELECT text FROM messages WHERE session_id = ?1 AND role <> 'title' ORDER BY rowid LIMIT 1");
  if (!statement || !statement->bind_text(1, session_id)) return {};
  if (statement->step() != tk::sqlite::Step::row) return {};
  std::string text(statement->text_if(0).value_or(""));
  return text;
}

int run_removal(std::size_t moves) {
  scan();
  auto before = tk::load_cache_snapshot_blocking();
  if (!before) return 1;
  const std::size_t sessions = before->summaries.size();
  // Every third file source goes.
  std::vector<tk::SessionSummaryRow> deleted;
  std::size_t i = 0;
  for (const auto& s : before->summaries) {
    if (s.source_key.find("://") != std::string::npos || i++ % 3 != 0) continue;
    std::error_code error;
    if (fs::remove(s.source_key, error)) deleted.push_back(s);
  }
  scan();
  auto after = tk::load_cache_snapshot_blocking();
  // As the commands do after each write: the search's facts of the rows.
  (void)tk::warm_search_blocking();
  std::size_t read = 0;
  std::size_t found = 0;
  std::size_t searched = 0;
  for (std::size_t d = 0; d < deleted.size(); ++d) {
    if (tk::read_log_file_blocking(deleted[d].source_key)) ++read;
    if (d % 100 != 0) continue;
    // Found: the words of one of its messages find it.
    std::string query;
    int words = 0;
    bool in_word = false;
    for (char c : first_message(deleted[d].id)) {
      // Up to the first text of another script, which the index splits
      // into words of its own.
      if (static_cast<unsigned char>(c) >= 0x80) break;
      const bool letter = std::isalpha(static_cast<unsigned char>(c)) != 0;
      if (letter && !in_word && ++words > 6) break;
      if (letter) query += c;
      if (!letter && in_word) query += ' ';
      in_word = letter;
    }
    // Too few words to name one session among thousands.
    if (words < 3) continue;
    ++searched;
    auto hits = tk::search_messages_blocking("\"" + query + "\"", 1000, {});
    if (hits && std::ranges::any_of(*hits, [&](const auto& h) { return h.session_id == deleted[d].id; })) {
      ++found;
    } else if (std::getenv("ARCHIVE_BENCH_VERBOSE")) {
      std::fprintf(stderr, "not found: %s by \"%s\" (%zu hits)\n", deleted[d].id.c_str(), query.c_str(),
                   hits ? hits->size() : 0);
    }
  }
  std::size_t removed = 0;
  for (const auto& s : after->summaries) removed += s.removed_at_ms ? 1 : 0;

  // Moves: each to a folder of its own beside the original's.
  std::size_t moved = 0;
  for (const auto& s : after->summaries) {
    if (moved >= moves) break;
    if (s.removed_at_ms || s.source_key.find("://") != std::string::npos || s.agent != "claude-code") continue;
    const fs::path from(s.source_key);
    const fs::path to = from.parent_path().string() + "-moved";
    std::error_code error;
    fs::create_directories(to, error);
    fs::rename(from, to / from.filename(), error);
    if (!error) ++moved;
  }
  scan();
  auto final_state = tk::load_cache_snapshot_blocking();
  std::size_t removed_after_moves = 0;
  for (const auto& s : final_state->summaries) removed_after_moves += s.removed_at_ms ? 1 : 0;
  const nlohmann::json out = {{"sessions", sessions},
                              {"deleted", deleted.size()},
                              {"listedAfterDelete", after->summaries.size()},
                              {"markedRemoved", removed},
                              {"readAfterDelete", read},
                              {"searched", searched},
                              {"foundAfterDelete", found},
                              {"moved", moved},
                              {"listedAfterMoves", final_state->summaries.size()},
                              {"aliases", final_state->aliases.size()},
                              {"removedAfterMoves", removed_after_moves}};
  std::printf("%s\n", out.dump().c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "scan") return run_scan();
  if (mode == "appends" && argc == 3) return run_appends(std::atoi(argv[2]));
  if (mode == "removal" && argc == 3) return run_removal(static_cast<std::size_t>(std::atol(argv[2])));
  std::fprintf(stderr, "usage: bench_archive scan | appends N | removal MOVES\n");
  return 2;
}
