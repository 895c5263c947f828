// The cache at five million messages, as a first scan fills it: the rows
// written with the index deferred, then the index built once. Beside each
// figure, its target and a floor measured in the same run: the same message
// rows, cut and normalised as the writer does, inserted by a bare loop into
// an identical, empty schema, plus one FTS5 rebuild in one transaction. Then where the file's bytes go (dbstat), the
// search over the benchmark's query set (newest first too), and the
// process's resident size before and after that query set.
// Environment:
//  TK_BENCH_SCALE_MESSAGES     comma-separated sizes (default 1000000,5000000)
//  TK_BENCH_SKIP_5M=1          leaves out the sizes of 5 M and more (small
//                              machines: that run writes about 6 GB)
//  TK_BENCH_SCALE_MEAN_BYTES   mean message size (default 250)
//  TK_BENCH_CACHE_DIR          work folder (default /tmp/tk-bench-scale, emptied)
//  TK_BENCH_SCALE_KEEP=1       keeps the caches in it (to study them)

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>

#include "cache/database.hpp"
#include "cache/normalize.hpp"
#include "cache/search/search.hpp"
#include "cache/writes.hpp"
#include "bench_support.hpp"
#include "gen_corpus.hpp"
#include "process_memory.hpp"
#include "query_set.hpp"

namespace {

namespace fs = std::filesystem;
using tk::bench::Clock;
using tk::bench::Corpus;
using tk::bench::CorpusOptions;

constexpr std::size_t kMessagesPerSession = 50;
constexpr std::size_t kBatchSessions = 200;

using tk::bench::env_size;
using tk::bench::must;
using tk::bench::percentile;
using tk::bench::seconds_since;

double mb(std::uintmax_t bytes) { return static_cast<double>(bytes) / 1e6; }

std::uintmax_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

// The database file plus its write-ahead log.
std::uintmax_t cache_bytes(const fs::path& db) { return size_or_zero(db) + size_or_zero(db.string() + "-wal"); }

// Samples the cache's size on its own thread while a phase runs, keeping
// the peak.
class PeakSize {
 public:
  explicit PeakSize(fs::path db) : db_(std::move(db)), thread_([this] {
    while (!stop_) {
      peak_ = std::max(peak_.load(), cache_bytes(db_));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }) {}
  ~PeakSize() { stop(); }
  std::uintmax_t stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    peak_ = std::max(peak_.load(), cache_bytes(db_));
    return peak_;
  }

 private:
  fs::path db_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uintmax_t> peak_{0};
  std::thread thread_;
};

struct Phases {
  double rows_s = 0, index_s = 0;
  std::uintmax_t peak = 0, final_bytes = 0;
};

// The cache's own writes, in a first scan's shape.
Phases fill_ours(const Corpus& corpus, const fs::path& db, std::size_t& text_bytes) {
  Phases out;
  PeakSize peak(db);
  const auto start = Clock::now();
  for (std::size_t first = 0; first < corpus.options().sessions; first += kBatchSessions) {
    std::vector<tk::CacheWrite> writes;
    for (std::size_t i = first; i < std::min(corpus.options().sessions, first + kBatchSessions); ++i) {
      writes.push_back(corpus.session_write(i));
      text_bytes += writes.back().session->title.size();
      for (const auto& m : writes.back().messages) text_bytes += m.text.size();
    }
    must(tk::cache_sessions_blocking(std::move(writes), true), "cache_sessions");
  }
  out.rows_s = seconds_since(start);
  const auto built = Clock::now();
  must(tk::build_search_index_blocking(), "build_search_index");
  out.index_s = seconds_since(built);
  out.peak = peak.stop();
  out.final_bytes = cache_bytes(db);
  return out;
}

// The floor: the same cut and normalised rows by a bare loop, the index
// left to one rebuild, in a schema identical to the cache's.
Phases fill_floor(const Corpus& corpus, const fs::path& db) {
  Phases out;
  auto conn = must(tk::open_db_file(db.string(), tk::CacheAccess::write), "open floor");
  must(conn.exec("INSERT INTO index_backlog (id, indexed_upto) VALUES (1, 0)"), "floor backlog");
  auto insert = must(conn.prepare("INSERT INTO messages (source_key, session_id, message_id, message_index, role, "
                                  "text) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"),
                     "prepare floor");
  PeakSize peak(db);
  double rows_s = 0;
  for (std::size_t first = 0; first < corpus.options().sessions; first += kBatchSessions) {
    std::vector<tk::CacheWrite> writes;
    for (std::size_t i = first; i < std::min(corpus.options().sessions, first + kBatchSessions); ++i) {
      writes.push_back(corpus.session_write(i));
    }
    // The writer's call cuts and normalises on its own thread before it
    // writes: the floor does the same work, so the ratio is SQLite's part.
    const auto start = Clock::now();
    struct Row {
      const std::string *key, *session, *id, *role;
      std::int64_t index;
      std::string text;
    };
    std::vector<Row> rows;
    for (const auto& w : writes) {
      const auto& s = *w.session;
      for (const auto& m : w.messages) {
        std::string text = tk::normalize_search_text(tk::cut_to_chars(m.text, 16000));
        if (!tk::is_blank(text)) rows.push_back({&w.source_key, &s.session_id, &m.message_id, &m.role, m.message_index, std::move(text)});
      }
    }
    must(conn.exec("BEGIN"), "floor begin");
    for (const Row& r : rows) {
      must(insert.bind_text(1, *r.key), "bind");
      must(insert.bind_text(2, *r.session), "bind");
      must(insert.bind_text(3, *r.id), "bind");
      must(insert.bind_int64(4, r.index), "bind");
      must(insert.bind_text(5, *r.role), "bind");
      must(insert.bind_text(6, r.text), "bind");
      must(insert.run(), "floor insert");
      must(insert.reset(), "reset");
    }
    must(conn.exec("COMMIT"), "floor commit");
    rows_s += seconds_since(start);
  }
  out.rows_s = rows_s;
  const auto built = Clock::now();
  must(conn.exec("BEGIN IMMEDIATE; INSERT INTO messages_fts(messages_fts) VALUES ('rebuild'); "
                 "DELETE FROM index_backlog; COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"),
       "floor rebuild");
  out.index_s = seconds_since(built);
  out.peak = peak.stop();
  out.final_bytes = cache_bytes(db);
  return out;
}

void where_the_bytes_go(const fs::path& db) {
  auto conn = must(tk::open_db_file(db.string()), "open for dbstat");
  auto stat = must(conn.prepare("SELECT name, sum(pgsize) FROM dbstat GROUP BY name ORDER BY 2 DESC LIMIT 12"),
                   "dbstat (SQLite without the dbstat table?)");
  std::printf("  where the bytes go (dbstat):\n");
  while (stat.step() == tk::sqlite::Step::row) {
    std::printf("    %-34s %9.1f MB\n", stat.column_string(0).c_str(), mb(static_cast<std::uintmax_t>(stat.column_int64(1))));
  }
}

struct Timings {
  double p50 = 0, p95 = 0, worst = 0;
  std::string worst_query;
};

Timings time_queries(const std::vector<std::string>& queries, const tk::SearchOptions& options) {
  std::vector<double> ms;
  Timings t;
  for (int pass = 0; pass < 4; ++pass) {  // pass 0 warms the page cache and is not counted
    for (const std::string& q : queries) {
      const auto start = Clock::now();
      (void)must(tk::search_messages_blocking(q, 100, options), "search");
      const double took = seconds_since(start) * 1000;
      if (pass == 0) continue;
      ms.push_back(took);
      if (took > t.worst) {
        t.worst = took;
        t.worst_query = q;
      }
    }
  }
  t.p50 = percentile(ms, 0.5);
  t.p95 = percentile(ms, 0.95);
  return t;
}

void bench_size(std::size_t messages, std::size_t mean_bytes, const fs::path& work) {
  CorpusOptions options;
  options.seed = 20240501;
  options.messages_per_session = kMessagesPerSession;
  options.mean_message_bytes = mean_bytes;
  options.sessions = (messages + kMessagesPerSession - 1) / kMessagesPerSession;
  const Corpus corpus(options);

  const fs::path ours_dir = work / ("ours-" + std::to_string(messages));
  fs::create_directories(ours_dir);
  ::setenv("XDG_DATA_HOME", ours_dir.c_str(), 1);
  const fs::path ours_db = must(tk::cache_file_path(), "cache path");
  std::size_t text_bytes = 0;
  const Phases ours = fill_ours(corpus, ours_db, text_bytes);
  const double per_row_us = (ours.rows_s + ours.index_s) * 1e6 / static_cast<double>(messages);

  const fs::path floor_db = work / ("floor-" + std::to_string(messages) + ".db");
  const Phases floor = fill_floor(corpus, floor_db);
  fs::remove(floor_db);
  fs::remove(floor_db.string() + "-wal");
  fs::remove(floor_db.string() + "-shm");

  const double text = mb(text_bytes);
  std::printf("first scan: %zu sessions, %zu messages, %.1f MB of message text\n", options.sessions, messages, text);
  std::printf("  rows        %8.1f s   floor %8.1f s\n", ours.rows_s, floor.rows_s);
  std::printf("  index build %8.1f s   floor %8.1f s\n", ours.index_s, floor.index_s);
  std::printf("  total       %8.1f s   floor %8.1f s   ratio %.2f (target <= 1.3)   %.2f us a message\n",
              ours.rows_s + ours.index_s, floor.rows_s + floor.index_s,
              (ours.rows_s + ours.index_s) / (floor.rows_s + floor.index_s), per_row_us);
  std::printf("  cache       %8.1f MB  floor %8.1f MB  %.2f x the message text\n", mb(ours.final_bytes),
              mb(floor.final_bytes), mb(ours.final_bytes) / text);
  std::printf("  peak        %8.1f MB  floor %8.1f MB  peak / final %.2f (target <= 1.3)\n", mb(ours.peak),
              mb(floor.peak), static_cast<double>(ours.peak) / static_cast<double>(ours.final_bytes));
  where_the_bytes_go(ours_db);
  std::fflush(stdout);

  const auto queries = tk::bench::search_query_set(corpus, options.seed);
  must(tk::warm_search_blocking(), "warm");
  (void)must(tk::search_messages_blocking("warm", 100), "search");
  const long before_kb = tk::bench::status_kb("VmRSS");
  const Timings relevance = time_queries(queries, {});
  tk::SearchOptions newest;
  newest.sort = tk::SearchSort::newest;
  const Timings by_date = time_queries(queries, newest);
  const long after_kb = tk::bench::status_kb("VmRSS");
  std::printf("search: %zu queries x 3 passes at limit 100\n", queries.size());
  std::printf("  relevance     p50 %7.2f ms (target 20)  p95 %7.2f ms (target 60)  worst %7.2f ms \"%s\" (target 150)\n",
              relevance.p50, relevance.p95, relevance.worst, relevance.worst_query.c_str());
  std::printf("  newest first  p50 %7.2f ms  p95 %7.2f ms (target 60)  worst %7.2f ms \"%s\"\n", by_date.p50,
              by_date.p95, by_date.worst, by_date.worst_query.c_str());
  std::printf("  resident size before the query set %.1f MB, after %.1f MB: %+.1f MB (target within 50)\n",
              before_kb / 1024.0, after_kb / 1024.0, (after_kb - before_kb) / 1024.0);
  std::fflush(stdout);
  if (env_size("TK_BENCH_SCALE_KEEP", 0) == 0) fs::remove_all(ours_dir);
}

}  // namespace

int main() {
  tk::prepare_sqlite();  // as the program does
  const char* dir = std::getenv("TK_BENCH_CACHE_DIR");
  const fs::path work = dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::path("/tmp/tk-bench-scale");
  fs::remove_all(work);
  fs::create_directories(work);
  const char* sizes_text = std::getenv("TK_BENCH_SCALE_MESSAGES");
  std::stringstream sizes(sizes_text != nullptr && *sizes_text != '\0' ? sizes_text : "1000000,5000000");
  const bool skip_large = env_size("TK_BENCH_SKIP_5M", 0) != 0;
  const std::size_t mean_bytes = env_size("TK_BENCH_SCALE_MEAN_BYTES", 250);
  for (std::string item; std::getline(sizes, item, ',');) {
    const std::size_t messages = std::strtoull(item.c_str(), nullptr, 10);
    if (messages == 0 || (skip_large && messages >= 5000000)) continue;
    bench_size(messages, mean_bytes, work);
  }
  if (env_size("TK_BENCH_SCALE_KEEP", 0) == 0) fs::remove_all(work);
  return 0;
}
