// Cache benchmarks, each beside a baseline measured in the same run:
//  1. indexing: cache_sessions in batches of 25 sessions against the FTS5
//     floor (the same cut and normalised rows inserted by a bare loop into an
//     identical schema, one transaction per batch);
//  2. search: 80 queries (50 realistic, 30 hard: common words, short
//     prefixes, Chinese, several words) at limit 100 over 1,000,000 indexed
//     messages, against the plain ranking statement (also checked row for
//     row) and the bare match; then filters with and without a query;
//  3. snapshot: load_cache_snapshot over 20,000 sessions, against stepping
//     the same two reads without building records.
// Environment:
//  TK_BENCH_CACHE_MB           message text for the indexing run (default 256;
//                              1024 is the full-size corpus, about 8 minutes)
//  TK_BENCH_SEARCH_MESSAGES    messages in the search index (default 1000000);
//                              when the indexing corpus is smaller, a search
//                              corpus of shorter messages is indexed for it
//  TK_BENCH_SEARCH_MEAN_BYTES  mean message size of that corpus (default 250)
//  TK_BENCH_CACHE_DIR          work folder (default /tmp/tk-bench-cache, emptied)
//  TK_BENCH_SEED               corpus seed
//  TK_BENCH_CACHE_KEEP=1       keep the work folder; TK_BENCH_CACHE_REUSE=1
//                              then searches the kept index without rebuilding
//  TK_BENCH_SEARCH_ONLY=1      only the timed search passes (for profiling):
//                              no exactness check, filters or snapshot
//  TK_BENCH_SEARCH_EACH=1      also each hard query's median and its bare match
//  TK_BENCH_SEARCH_FIRST_SCAN=1  the search corpus written as a first scan
//                              writes it, its index built once at the end

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cache/database.hpp"
#include "cache/normalize.hpp"
#include "cache/search/search.hpp"
#include "cache/snapshot.hpp"
#include "cache/writes.hpp"
#include "bench_support.hpp"
#include "gen_corpus.hpp"
#include "query_set.hpp"

namespace {

namespace fs = std::filesystem;
using tk::bench::Clock;
using tk::bench::Corpus;
using tk::bench::CorpusOptions;

using tk::bench::env_size;
using tk::bench::must;
using tk::bench::percentile;
using tk::bench::seconds_since;

// The rows cache_sessions would insert, prepared ahead so the floor pays
// only for SQLite and FTS5.
struct Row {
  std::string source_key, session_id, message_id, role, text;
  std::int64_t index;
};

std::vector<Row> floor_rows(const std::vector<tk::CacheWrite>& writes) {
  std::vector<Row> rows;
  for (const auto& w : writes) {
    const auto& s = *w.session;
    std::string title = tk::normalize_search_text(tk::cut_to_chars(s.title, 240));
    if (!tk::is_blank(title)) rows.push_back({w.source_key, s.session_id, "", "title", std::move(title), -1});
    for (const auto& m : w.messages) {
      std::string text = tk::normalize_search_text(tk::cut_to_chars(m.text, 16000));
      if (!tk::is_blank(text)) rows.push_back({w.source_key, s.session_id, m.message_id, m.role, std::move(text), m.message_index});
    }
  }
  return rows;
}

void insert_floor_batch(const tk::sqlite::Database& db, const tk::sqlite::Statement& insert, const std::vector<Row>& rows) {
  must(db.exec("BEGIN"), "floor begin");
  for (const Row& r : rows) {
    must(insert.bind_text(1, r.source_key), "bind");
    must(insert.bind_text(2, r.session_id), "bind");
    must(insert.bind_text(3, r.message_id), "bind");
    must(insert.bind_int64(4, r.index), "bind");
    must(insert.bind_text(5, r.role), "bind");
    must(insert.bind_text(6, r.text), "bind");
    must(insert.run(), "floor insert");
    must(insert.reset(), "reset");
  }
  must(db.exec("COMMIT"), "floor commit");
}

void bench_indexing(const Corpus& corpus, const fs::path& work) {
  const std::size_t sessions = corpus.options().sessions;
  auto floor_db = must(tk::open_db_file((work / "floor.db").string()), "open floor");
  auto floor_insert = must(floor_db.prepare("INSERT INTO messages (source_key, session_id, message_id, message_index, "
                                            "role, text) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"),
                           "prepare floor");
  double ours = 0;
  double floor = 0;
  std::size_t text_bytes = 0;
  std::size_t messages = 0;
  std::size_t rows = 0;
  for (std::size_t first = 0, batch = 0; first < sessions; first += 25, ++batch) {
    std::vector<tk::CacheWrite> writes;
    for (std::size_t i = first; i < std::min(sessions, first + 25); ++i) writes.push_back(corpus.session_write(i));
    for (const auto& w : writes) {
      text_bytes += w.session->title.size();
      for (const auto& m : w.messages) text_bytes += m.text.size();
      messages += w.messages.size();
    }
    const std::vector<Row> prepared = floor_rows(writes);
    rows += prepared.size();
    // Alternate which side goes first so neither always finds a warm cache.
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (batch % 2 == 0)) {
        const auto start = Clock::now();
        must(tk::cache_sessions_blocking(writes), "cache_sessions");
        ours += seconds_since(start);
      } else {
        const auto start = Clock::now();
        insert_floor_batch(floor_db, floor_insert, prepared);
        floor += seconds_since(start);
      }
    }
  }
  const double mb = static_cast<double>(text_bytes) / 1e6;
  std::printf("indexing: %zu sessions, %zu messages, %zu rows, %.1f MB of message text in batches of 25\n", sessions,
              messages, rows, mb);
  std::printf("  cache_sessions  %7.2f s  %7.2f MB/s\n", ours, mb / ours);
  std::printf("  FTS5 floor      %7.2f s  %7.2f MB/s\n", floor, mb / floor);
  std::printf("  ratio to floor  %7.3f (target >= 0.7)\n", floor / ours);
  std::fflush(stdout);
}

// Fills the cache of XDG_DATA_HOME with a whole corpus, in large batches,
// the index kept up as it goes or, with TK_BENCH_SEARCH_FIRST_SCAN=1, built
// once at the end as a first scan builds it.
void build_index(const Corpus& corpus) {
  const std::size_t sessions = corpus.options().sessions;
  const bool first_scan = env_size("TK_BENCH_SEARCH_FIRST_SCAN", 0) != 0;
  const auto start = Clock::now();
  for (std::size_t first = 0; first < sessions; first += 200) {
    std::vector<tk::CacheWrite> writes;
    for (std::size_t i = first; i < std::min(sessions, first + 200); ++i) writes.push_back(corpus.session_write(i));
    must(tk::cache_sessions_blocking(writes, first_scan), "cache_sessions");
  }
  if (first_scan) must(tk::build_search_index_blocking(), "build_search_index");
  std::printf("search corpus: %zu sessions of %zu messages, mean %zu bytes, indexed in %.1f s%s\n", sessions,
              corpus.options().messages_per_session, corpus.options().mean_message_bytes, seconds_since(start),
              first_scan ? " (built once at the end)" : "");
  std::fflush(stdout);
}

std::string hit_row(const tk::MessageHit& h) {
  char score[64];
  std::snprintf(score, sizeof score, "%a", h.score);
  return h.session_id + "|" + h.message_id + "|" + std::to_string(h.message_index) + "|" + score + "|" + h.snippet +
         "|" + h.title + "|" + h.agent;
}

void bench_search(const Corpus& corpus, std::uint64_t seed) {
  const auto queries = tk::bench::search_query_set(corpus, seed);
  auto db = must(tk::open_db(), "open");
  auto bare = must(db.prepare("SELECT rowid FROM messages_fts WHERE messages_fts MATCH ?1 LIMIT 100"), "prepare");
  auto plain = must(db.prepare(tk::kPlainSearchStatement), "prepare");
  auto indexed = must(db.prepare("SELECT count(*) FROM messages"), "prepare");
  indexed.step();
  const std::int64_t indexed_rows = indexed.column_int64(0);

  // What the ranking keeps of every row is read once, on a worker at start
  // (and after writes); the first search then opens the rest of its
  // connections.
  auto start = Clock::now();
  must(tk::warm_search_blocking(), "warm");
  const double warm_s = seconds_since(start);
  start = Clock::now();
  (void)must(tk::search_messages_blocking("warm", 100), "search");
  const double first_s = seconds_since(start);

  // Exactness, row for row against the plain statement, and its time.
  std::vector<double> plain_ms;
  std::size_t exact = 0;
  std::string worst_plain;
  double worst_plain_ms = 0;
  const bool search_only = env_size("TK_BENCH_SEARCH_ONLY", 0) != 0;
  for (const std::string& q : queries) {
    if (search_only) break;
    const std::string fts = tk::build_fts_query(q);
    start = Clock::now();
    must(plain.bind_text(1, fts), "bind");
    must(plain.bind_text(2, tk::kMatchStart), "bind");
    must(plain.bind_text(3, tk::kMatchEnd), "bind");
    must(plain.bind_int64(4, 100), "bind");
    std::vector<std::string> expected;
    while (plain.step() == tk::sqlite::Step::row) {
      tk::MessageHit h;
      h.session_id = plain.column_string(0);
      h.message_id = plain.column_string(1);
      h.message_index = plain.column_int64(2);
      h.score = plain.column_double(3);
      h.snippet = tk::make_snippet_safe(plain.column_text(4));
      h.title = plain.column_string(5);
      h.agent = plain.column_string(6);
      expected.push_back(hit_row(h));
    }
    must(plain.reset(), "reset");
    plain_ms.push_back(seconds_since(start) * 1000);
    if (plain_ms.back() > worst_plain_ms) {
      worst_plain_ms = plain_ms.back();
      worst_plain = q;
    }
    std::vector<std::string> got;
    for (const auto& h : must(tk::search_messages_blocking(q, 100), "search")) got.push_back(hit_row(h));
    if (got == expected) {
      ++exact;
    } else {
      std::printf("  NOT EXACT: \"%s\" (%zu rows against %zu)\n", q.c_str(), got.size(), expected.size());
    }
  }

  std::vector<double> ours;
  std::vector<double> floor;
  std::vector<std::vector<double>> ours_of(queries.size());
  std::vector<std::vector<double>> floor_of(queries.size());
  std::string worst;
  double worst_ms = 0;
  for (int pass = 0; pass < 4; ++pass) {  // pass 0 warms the page cache and is not counted
    for (std::size_t qi = 0; qi < queries.size(); ++qi) {
      const std::string& q = queries[qi];
      const std::string fts = tk::build_fts_query(q);
      start = Clock::now();
      must(bare.bind_text(1, fts), "bind");
      while (bare.step() == tk::sqlite::Step::row) {
      }
      must(bare.reset(), "reset");
      const double bare_s = seconds_since(start);

      start = Clock::now();
      (void)must(tk::search_messages_blocking(q, 100), "search");
      const double ours_s = seconds_since(start);
      if (pass > 0) {
        ours.push_back(ours_s * 1000);
        floor.push_back(bare_s * 1000);
        ours_of[qi].push_back(ours_s * 1000);
        floor_of[qi].push_back(bare_s * 1000);
        if (ours.back() > worst_ms) {
          worst_ms = ours.back();
          worst = q;
        }
      }
    }
  }
  std::printf("search: %lld indexed rows, %zu queries x 3 passes at limit 100\n", static_cast<long long>(indexed_rows),
              queries.size());
  std::printf("  warm-up at start (reads the row facts) %8.2f ms; first search after it %7.2f ms\n", warm_s * 1000,
              first_s * 1000);
  std::printf("  search_messages  p50 %7.2f ms  p95 %7.2f ms  worst %7.2f ms \"%s\" (targets 20 / 60)\n",
              percentile(ours, 0.5), percentile(ours, 0.95), worst_ms, worst.c_str());
  if (!plain_ms.empty()) {
    std::printf("  plain statement  p50 %7.2f ms  p95 %7.2f ms  worst %7.2f ms \"%s\" (one pass)\n",
                percentile(plain_ms, 0.5), percentile(plain_ms, 0.95), worst_plain_ms, worst_plain.c_str());
  }
  std::printf("  bare MATCH       p50 %7.2f ms  p95 %7.2f ms  worst %7.2f ms\n", percentile(floor, 0.5),
              percentile(floor, 0.95), percentile(floor, 1.0));
  if (!search_only) std::printf("  exact against the plain statement: %zu of %zu queries\n", exact, queries.size());
  if (env_size("TK_BENCH_SEARCH_EACH", 0) != 0) {
    for (std::size_t qi = 50; qi < queries.size(); ++qi) {
      std::printf("    %-24s %7.2f ms  bare %7.2f ms\n", ("\"" + queries[qi] + "\"").c_str(), percentile(ours_of[qi], 0.5),
                  percentile(floor_of[qi], 0.5));
    }
  }
  std::size_t over = 0;
  for (double ms : ours) over += ms > 60 ? 1 : 0;
  std::printf("  %zu of %zu searches over 60 ms\n", over, ours.size());
  if (search_only) return;

  // Filters, from the query's words and from the argument record, with and
  // without words to search for.
  tk::SearchOptions by_record;
  by_record.filters.agents = {"codex"};
  by_record.filters.roles = {"user"};
  tk::SearchOptions newest;
  newest.sort = tk::SearchSort::newest;
  const std::vector<std::pair<std::string, tk::SearchOptions>> filtered = {
      {"error agent:codex", {}},          {"the role:user", {}},
      {"fix after:2024-06-01 before:2024-07-01", {}}, {"function", by_record},
      {"the", newest},                    {"agent:codex", {}},
      {"after:2024-06-01 before:2024-06-15", {}},    {"", by_record},
  };
  std::printf("  filters (median of 5):\n");
  for (const auto& [q, options] : filtered) {
    std::vector<double> ms;
    std::size_t hits = 0;
    for (int run = 0; run < 5; ++run) {
      start = Clock::now();
      hits = must(tk::search_messages_blocking(q, 100, options), "search").size();
      ms.push_back(seconds_since(start) * 1000);
    }
    std::printf("    %-42s %7.2f ms  %zu hits%s\n", ("\"" + q + "\"").c_str(), percentile(ms, 0.5), hits,
                &options == &filtered[3].second || &options == &filtered[7].second ? "  (agents, roles in the record)"
                : &options == &filtered[4].second                                 ? "  (newest first)"
                                                                                   : "");
  }
}

void bench_snapshot(const fs::path& work, std::uint64_t seed) {
  // Its own cache with exactly 20,000 sessions, whatever size the indexing corpus had.
  ::setenv("XDG_DATA_HOME", (work / "snapshot").c_str(), 1);
  CorpusOptions options;
  options.seed = seed;
  options.sessions = 20000;
  options.messages_per_session = 2;
  options.mean_message_bytes = 200;
  const Corpus corpus(options);
  for (std::size_t first = 0; first < options.sessions; first += 500) {
    std::vector<tk::CacheWrite> writes;
    for (std::size_t i = first; i < first + 500; ++i) writes.push_back(corpus.session_write(i));
    must(tk::cache_sessions_blocking(writes), "cache_sessions");
  }
  auto db = must(tk::open_db(), "open");
  std::vector<double> ours;
  std::vector<double> floor;
  std::size_t summaries = 0;
  for (int run = 0; run < 11; ++run) {
    auto start = Clock::now();
    for (const char* sql : {"SELECT source_key, session_id, agent, title, project, cwd, started_at, updated_at, "
                            "message_count, user_message_count, code_block_count, file_path, source_stamp, "
                            "parser_version FROM session_cache ORDER BY updated_at DESC",
                            "SELECT source_key, source_stamp, parser_version, ok, skipped_lines, updated_at FROM "
                            "source_state"}) {
      auto statement = must(db.prepare(sql), "prepare");
      while (statement.step() == tk::sqlite::Step::row) {
      }
    }
    const double bare_s = seconds_since(start);
    start = Clock::now();
    const auto snapshot = must(tk::load_cache_snapshot_blocking(), "snapshot");
    const double ours_s = seconds_since(start);
    summaries = snapshot.summaries.size();
    if (run > 0) {
      ours.push_back(ours_s * 1000);
      floor.push_back(bare_s * 1000);
    }
  }
  std::printf("snapshot: %zu sessions, median of 10 runs\n", summaries);
  std::printf("  load_cache_snapshot  %7.2f ms (target 150)\n", percentile(ours, 0.5));
  std::printf("  bare reads           %7.2f ms\n", percentile(floor, 0.5));
}

}  // namespace

int main() {
  tk::prepare_sqlite();  // as the program does
  const std::size_t megabytes = env_size("TK_BENCH_CACHE_MB", 256);
  const std::size_t search_messages = env_size("TK_BENCH_SEARCH_MESSAGES", 1000000);
  const std::uint64_t seed = env_size("TK_BENCH_SEED", 20240501);
  const char* dir = std::getenv("TK_BENCH_CACHE_DIR");
  const fs::path work = dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::path("/tmp/tk-bench-cache");
  const bool reuse = env_size("TK_BENCH_CACHE_REUSE", 0) != 0;
  const bool keep = env_size("TK_BENCH_CACHE_KEEP", 0) != 0;
  if (!reuse) fs::remove_all(work);
  fs::create_directories(work);

  CorpusOptions options;
  options.seed = seed;
  options.messages_per_session = 50;
  options.mean_message_bytes = 1000;
  options.sessions = std::max<std::size_t>(25, megabytes * 1000000 / (options.messages_per_session * 1000));
  const Corpus corpus(options);

  ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
  if (!reuse) bench_indexing(corpus, work);
  std::fflush(stdout);

  const std::size_t indexed = options.sessions * options.messages_per_session;
  if (indexed >= search_messages) {
    bench_search(corpus, seed);
  } else {
    CorpusOptions search_options = options;
    search_options.mean_message_bytes = env_size("TK_BENCH_SEARCH_MEAN_BYTES", 250);
    search_options.sessions = (search_messages + options.messages_per_session - 1) / options.messages_per_session;
    const Corpus search_corpus(search_options);
    ::setenv("XDG_DATA_HOME", (work / "search").c_str(), 1);
    if (!reuse) build_index(search_corpus);
    bench_search(search_corpus, seed);
  }
  std::fflush(stdout);
  if (env_size("TK_BENCH_SEARCH_ONLY", 0) != 0) return 0;
  fs::remove_all(work / "snapshot");
  bench_snapshot(work, seed);
  if (!keep) fs::remove_all(work);
  return 0;
}
