/*
 * Turns a grouping word and filters into an insights query with a time range, and shapes the
 * answer into rows of one kind. usage_report checks the grouping and the range before it touches
 * the cache. Model and project rows are taken as the query returns them, while time buckets are
 * summed by day, week, month or agent. The overall totals come straight from the query. usage_json
 * then writes the report, with null for counts that are not known.
 */
#include "cli/usage_report.hpp"

#include <chrono>
#include <ctime>
#include <map>

#include "cache/insights.hpp"
#include "cli/archive_reads.hpp"

namespace tk::cli {

namespace {

// Local midnight of a YYYY-MM-DD day, in ms since 1970.
std::int64_t local_midnight_ms(const std::string& day) {
  // Reads fixed positions, so 2024-03-05 gives year 124, month 2 and day 5 in tm's terms.
  // std::stoi throws on text without digits, so the day must be well formed.
  std::tm tm{};
  tm.tm_year = std::stoi(day.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(day.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(day.substr(8, 2));
  // Lets mktime work out whether summer time applies on that day; a fixed 0 would move midnight by
  // an hour in summer.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm)) * 1000;
}

void add(UsageTotals& sum, const UsageTotals& value) {
  sum.sessions += value.sessions;
  add_message_counts(sum, value);
}

nlohmann::json optional_json(const std::optional<std::int64_t>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json totals_json(const UsageTotals& t) {
  return {{"sessions", t.sessions},
          {"messages", t.messages},
          {"user_messages", t.user_messages},
          {"input_tokens", optional_json(t.input_tokens)},
          {"output_tokens", optional_json(t.output_tokens)},
          {"cache_read_tokens", optional_json(t.cache_read_tokens)},
          {"cache_write_tokens", optional_json(t.cache_write_tokens)},
          {"reasoning_tokens", optional_json(t.reasoning_tokens)},
          {"cost_usd", t.cost_micros ? nlohmann::json(static_cast<double>(*t.cost_micros) / 1e6) : nullptr},
          {"unpriced_messages", t.unpriced_messages}};
}

}  // namespace

// Checked again in usage_report, since not each caller has to come through the command line's own
// check.
bool is_usage_grouping(const std::string& by) {
  return by == "day" || by == "week" || by == "month" || by == "model" || by == "agent" || by == "project";
}

Result<UsageReport> usage_report(const std::string& by, const FilterOptions& filters) {
  if (!is_usage_grouping(by)) return fail("unknown grouping: " + by);
  InsightsQuery query;
  query.from_ms = filters.since.empty() ? 0 : local_midnight_ms(filters.since);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The last day counts in full: until 2024-03-05 ends one millisecond before midnight of
  // 2024-03-06. Taking the next midnight, not adding 24 hours, keeps this right on days when the
  // clocks change.
  query.to_ms = filters.until.empty() ? now : local_midnight_ms(next_day(filters.until).value_or(filters.until)) - 1;
  if (query.to_ms < query.from_ms) return fail("--until is before --since");
  // Groupings that are not about time still need a bucket size, and they use days.
  query.bucket = by == "week" || by == "month" ? by : "day";
  query.agents = filters.agents;
  query.projects = filters.projects;
  if (auto ready = check_cache(); !ready) return ready.failure();
  auto insights = load_insights_blocking(query);
  if (!insights) return insights.failure();

  UsageReport report{by, {}, insights->totals, insights->price_table_date};
  if (by == "model" || by == "project") {
    for (const auto& row : by == "model" ? insights->models : insights->projects) report.rows.push_back({row.name, row.totals});
    return report;
  }
  // One key can occur in several rows, since each row carries both a bucket and an agent: two
  // agents on one day fold into one day row, or into two agent rows. The map also sorts the keys,
  // which puts ISO dates in time order.
  std::map<std::string, UsageTotals> grouped;
  for (const auto& row : insights->buckets) add(grouped[by == "agent" ? row.agent : row.bucket], row.totals);
  for (auto& [key, totals] : grouped) report.rows.push_back({key, totals});
  return report;
}

nlohmann::json usage_json(const UsageReport& report) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : report.rows) {
    auto item = totals_json(row.totals);
    item["key"] = row.key;
    rows.push_back(std::move(item));
  }
  return {{"by", report.by},
          {"rows", std::move(rows)},
          {"totals", totals_json(report.totals)},
          {"price_table_date", report.price_table_date}};
}

}  // namespace tk::cli
