// load_insights over a year of activity at 1,400,000 messages (20,000
// sessions of 70, some resumed copies repeating earlier responses), for
// ranges and filters, beside the plain SQL sum of the same usage rows in the
// same run. Environment: TK_BENCH_INSIGHTS_DIR (work folder, emptied),
// TK_BENCH_INSIGHTS_SESSIONS (default 20000).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cache/database.hpp"
#include "cache/insights.hpp"
#include "cache/writes.hpp"
#include "gen_corpus.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kYearStartMs = 1735689600000;  // 2025-01-01T00:00:00Z
constexpr std::int64_t kDayMs = 86400000;

// Ends the process with status 1 after one line on stderr. Because it does not return, callers can
// use a result straight after testing it. std::exit skips main's final cleanup, so a failed run
// leaves its work folder behind.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_insights: %s\n", what.c_str());
  std::exit(1);
}

// Takes the runs by value because sorting reorders them. With 15 runs it picks index 7, the true
// middle; an even count gives the upper of the two middle values. The list must not be empty.
double median_ms(std::vector<double> runs) {
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

// No warm-up run is dropped: the first, colder run counts like the rest, and the median keeps it
// from setting the figure. Whatever the body creates and destroys inside itself is part of the
// time.
template <class F>
double time_ms(F&& body, int repeats = 15) {
  std::vector<double> runs;
  for (int i = 0; i < repeats; ++i) {
    const auto start = Clock::now();
    body();
    runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return median_ms(std::move(runs));
}

// Sessions spread over the year, a few hours each (some cross midnight);
// every other message an assistant reply with usage, from the session's
// model, and in one session of ten a second model for some replies (a
// sub-agent or a switch). Texts are blank, so the full-text
// index stays empty and the fill is quick: only the figures are measured.
constexpr std::int64_t kMessages = 70;

// The sessions share one generator, and the number of draws varies from session to session, so the
// content of session i depends on the calls before it. Calling in another order, or adding a draw,
// changes the later sessions.
tk::CacheWrite session_write(std::size_t index, tk::bench::Random& rng) {
  static constexpr const char* kAgents[] = {"claude-code", "codex", "gemini", "opencode", "kimi", "copilot"};
  static constexpr const char* kModels[] = {"claude-opus-4-1", "gpt-5-codex", "gemini-2.5-pro", "claude-sonnet-4-5",
                                            "kimi-k2", "claude-haiku-4-5"};
  tk::CacheWrite w;
  w.source_key = "/home/u/s/" + std::to_string(index) + ".jsonl";
  w.source_stamp = "f:1:1";
  w.parser_version = 5;
  w.ok = true;
  tk::CacheSession s;
  s.session_id = "s" + std::to_string(index);
  // Agent and main model both follow index % 6, so they come in fixed pairs: session 77 gives 5,
  // which is copilot with claude-haiku-4-5.
  s.agent = kAgents[index % 6];
  s.title = "t";
  s.project = "project-" + std::to_string(rng.below(300));
  s.cwd = "/home/u/src/" + s.project;
  // If below(n) stays under n, the latest start is just before 31 December. That leaves a whole
  // day for the messages that follow, so they stay inside the year the queries cover.
  const std::int64_t start = kYearStartMs + static_cast<std::int64_t>(rng.below(364)) * kDayMs + rng.below(kDayMs);
  // The same stamp serves all sessions; the spread over the year lies in the messages' at_ms.
  s.started_at = "2025-01-01T00:00:00Z";
  s.updated_at = s.started_at;
  s.message_count = kMessages;
  s.user_message_count = kMessages / 2;
  s.file_path = w.source_key;
  const bool second_model = rng.chance(0.1);
  // One Claude session in twenty is a resumed copy of the one before: its
  // first half repeats that session's responses under the same ids.
  const bool resumed = index % 6 == 0 && index >= 6 && index % 120 == 0;
  // Going back 6 lands on the previous claude-code session: 120 takes its ids from 114. The index
  // >= 6 test above keeps session 0 from wrapping below zero.
  const std::size_t ids_of = resumed ? index - 6 : index;
  for (std::int64_t m = 0; m < kMessages; ++m) {
    tk::CachedMessage message;
    message.message_id = "m" + std::to_string(m);
    message.message_index = m;
    message.role = m % 2 == 0 ? "user" : "assistant";
    message.text = " ";
    // The offset is m times a draw of under ten minutes, so message 69 lies at most 11.5 hours
    // after the start.
    message.at_ms = start + m * static_cast<std::int64_t>(rng.below(10 * 60 * 1000));
    if (m % 2 == 1) {
      tk::MessageUsage u;
      // The 0.2 draw is made just for sessions with a second model. The switch moves to the next
      // entry and wraps, so index 5 falls back to the first model.
      u.model = kModels[(index + (second_model && rng.chance(0.2) ? 1 : 0)) % 6];
      u.input_tokens = static_cast<std::int64_t>(rng.below(5000));
      u.output_tokens = static_cast<std::int64_t>(rng.below(2000));
      if (rng.chance(0.5)) u.cache_read_tokens = static_cast<std::int64_t>(rng.below(20000));
      if (index % 6 == 0) {
        // In session 120, message 1 gets msg_114_1, which session 114 also wrote, while message 37
        // gets msg_120_37. The ids alone are repeated; the token figures are drawn afresh.
        const std::size_t owner = resumed && m < kMessages / 2 ? ids_of : index;
        u.response_id = "msg_" + std::to_string(owner) + "_" + std::to_string(m);
        u.request_id = "req_" + std::to_string(owner) + "_" + std::to_string(m);
      }
      message.usage = u;
    }
    w.messages.push_back(std::move(message));
  }
  w.session = std::move(s);
  return w;
}

}  // namespace

int main() {
  const char* dir_env = std::getenv("TK_BENCH_INSIGHTS_DIR");
  const fs::path dir = dir_env != nullptr && *dir_env != '\0' ? dir_env : "/tmp/tk-bench-insights";
  const char* sessions_env = std::getenv("TK_BENCH_INSIGHTS_SESSIONS");
  // Unlike the folder setting, an empty value here is not treated as unset: strtoull turns it, or
  // text without a number, into 0 sessions.
  const std::size_t sessions = sessions_env != nullptr ? std::strtoull(sessions_env, nullptr, 10) : 20000;
  // Clears what an earlier run left, so the row counts below belong to this fill alone. The folder
  // named must be expendable.
  fs::remove_all(dir);
  fs::create_directories(dir);
  ::setenv("XDG_DATA_HOME", dir.c_str(), 1);

  tk::bench::Random rng(20251220);
  const auto fill_start = Clock::now();
  // Ascending order puts a resumed copy after the session it repeats. The last batch may be short:
  // 1200 sessions go as 500, 500 and 200.
  for (std::size_t first = 0; first < sessions; first += 500) {
    std::vector<tk::CacheWrite> batch;
    for (std::size_t i = first; i < std::min(sessions, first + 500); ++i) batch.push_back(session_write(i, rng));
    if (auto written = tk::cache_sessions_blocking(batch); !written) die(written.error());
  }
  const double fill_s = std::chrono::duration<double>(Clock::now() - fill_start).count();

  auto db = tk::open_db();
  if (!db) die(db.error());
  // Prepares the statement anew on each call, so the timings that use it include preparing. On
  // failure the SQL text itself is the error message.
  auto count_rows = [&](const char* sql) {
    auto statement = db->prepare(sql);
    if (!statement || statement->step() != tk::sqlite::Step::row) die(sql);
    return statement->column_int64(0);
  };
  const std::int64_t usage_rows = count_rows("SELECT count(*) FROM usage");
  const std::int64_t activity_rows = count_rows("SELECT count(*) FROM activity");
  std::printf("insights: %zu sessions, %zu messages, %lld usage rows, %lld activity rows (filled in %.1f s)\n", sessions,
              sessions * kMessages, static_cast<long long>(usage_rows), static_cast<long long>(activity_rows), fill_s);

  const double bare_usage = time_ms([&] { (void)count_rows("SELECT count(*) FROM usage"); });
  const double open_only = time_ms([&] { (void)tk::open_db(); });
  std::printf("  opening a connection: %.2f ms\n", open_only);
  // Fetches the message count and four text columns of each row, so the figure covers handing
  // values over as well as stepping, but no grouping.
  const double scan_only = time_ms([&] {
    auto st = db->prepare("SELECT day, session_id, model, agent, project, messages, user_messages, input_tokens, output_tokens, "
    "cache_read_tokens, cache_write_tokens, reasoning_tokens, stated_cost_micros FROM activity WHERE day BETWEEN '2025-01-01' AND '2026-01-01'");
    std::int64_t n = 0;
    while (st->step() == tk::sqlite::Step::row) { n += st->column_int64(5); (void)st->column_text(1); (void)st->column_text(3); (void)st->column_text(4); (void)st->column_text(2); }
  });
  std::printf("  bare scan of the range rows (same connection): %.2f ms\n", scan_only);
  const double bare_activity = time_ms([&] { (void)count_rows("SELECT count(*) FROM activity"); });
  const double bare_sum = time_ms([&] { (void)count_rows("SELECT sum(output_tokens) FROM usage"); });
  std::printf("  baseline: SELECT count(*) FROM usage %.2f ms, FROM activity %.2f ms; SELECT sum(output_tokens) FROM usage %.2f ms\n",
              bare_usage, bare_activity, bare_sum);

  struct Case {
    const char* name;
    tk::InsightsQuery query;
  };
  const auto range = [](std::int64_t from, std::int64_t to, const char* bucket) {
    tk::InsightsQuery q;
    q.from_ms = from;
    q.to_ms = to;
    q.bucket = bucket;
    return q;
  };
  // The last millisecond of 31 December, as 2025 has 365 days.
  const std::int64_t year_end = kYearStartMs + 365 * kDayMs - 1;
  // Works on a copy, so the shared year and June queries stay unfiltered for the other cases.
  const auto with = [&](tk::InsightsQuery q, auto&& change) {
    change(q);
    return q;
  };
  const tk::InsightsQuery year_by_day = range(kYearStartMs, year_end, "day");
  // January to May 2025 have 151 days, so June runs from day offset 151 up to the millisecond
  // before offset 181.
  const tk::InsightsQuery june = range(kYearStartMs + 151 * kDayMs, kYearStartMs + 181 * kDayMs - 1, "day");
  const Case cases[] = {
      {"year by day", year_by_day},
      {"year by week", range(kYearStartMs, year_end, "week")},
      {"year by month", range(kYearStartMs, year_end, "month")},
      {"all time (ten years)", range(kYearStartMs - 5 * 365 * kDayMs, year_end + 5 * 365 * kDayMs, "month")},
      {"one month by day", june},
      {"year, one agent", with(year_by_day, [](auto& q) { q.agents = {"codex"}; })},
      {"year, two agents", with(year_by_day, [](auto& q) { q.agents = {"codex", "claude-code"}; })},
      {"year, one project", with(year_by_day, [](auto& q) { q.projects = {"project-7"}; })},
      {"year, one model", with(year_by_day, [](auto& q) { q.models = {"claude-sonnet-4-5"}; })},
      {"year, one session", with(year_by_day, [](auto& q) { q.session = "s77"; })},
      {"month, agent+model", with(june, [](auto& q) { q.agents = {"claude-code"}; q.models = {"claude-opus-4-1"}; })},
  };
  // The plain SQL sum of the same rows: counted usage of the year, no
  // grouping and no prices.
  const double plain_sum = time_ms([&] {
    (void)count_rows("SELECT sum(input_tokens) + sum(output_tokens) + sum(cache_read_tokens) FROM usage "
                     "WHERE day BETWEEN '2025-01-01' AND '2025-12-31' AND counted = 1");
  });
  std::printf("  plain SQL sum of the year's counted usage rows: %.2f ms\n", plain_sum);
  for (const Case& c : cases) {
    const double ms = time_ms([&] {
      if (auto report = tk::load_insights_blocking(c.query); !report) die(report.error());
    });
    std::printf("  load_insights %-26s %7.2f ms  (%.2f x the plain sum; target under 100 ms)\n", c.name, ms,
                ms / plain_sum);
  }
  // Tests presence alone: setting the variable to 0 or to nothing also keeps the folder.
  if (std::getenv("TK_BENCH_INSIGHTS_KEEP") == nullptr) fs::remove_all(dir);
  return 0;
}
