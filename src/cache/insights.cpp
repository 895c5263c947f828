// load_insights: activity and token totals over a time range. SQLite reads
// the range's activity rows in one run (the table is kept in day order); the
// figures are summed from that one pass. Asking SQLite for each figure with
// GROUP BY and count(DISTINCT) read the rows four times and took 130-330 ms
// per figure at a year of 1,000,000 messages.

#include "cache/insights.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <set>

#include <nlohmann/json.hpp>

#include "cache/database.hpp"
#include "pricing/prices.hpp"
#include "util/iso_time.hpp"

namespace tk {

namespace {

// The range's rows; each filter given adds its clause (a session's rows are
// found by its index rather than by the day).
std::string range_rows_sql(const InsightsQuery& query) {
  std::string sql =
      "SELECT day, session_id, model, agent, project, messages, user_messages, input_tokens, output_tokens, "
      "cache_read_tokens, cache_write_tokens, reasoning_tokens, cache_write_1h_tokens, stated_cost_micros, "
      "prompt_class, usage_messages FROM activity WHERE ";
  sql += query.session ? "session_id = ?6 AND +day BETWEEN ?1 AND ?2" : "day BETWEEN ?1 AND ?2";
  if (!query.agents.empty()) sql += " AND agent IN (SELECT value FROM json_each(?3))";
  if (!query.projects.empty()) sql += " AND project IN (SELECT value FROM json_each(?4))";
  if (!query.models.empty()) sql += " AND model IN (SELECT value FROM json_each(?5))";
  sql += " ORDER BY day, session_id";
  return sql;
}

std::string json_texts(const std::vector<std::string>& texts) { return nlohmann::json(texts).dump(); }

// The first and the last day with usage, whatever the filters: the rows are
// in day order, so each end is found from its side.
constexpr std::string_view kFirstUsageDay = "SELECT day FROM activity WHERE usage_messages > 0 ORDER BY day LIMIT 1";
constexpr std::string_view kLastUsageDay = "SELECT day FROM activity WHERE usage_messages > 0 ORDER BY day DESC LIMIT 1";

constexpr std::size_t kTopProjects = 20;

template <class T>
void add(std::optional<T>& sum, std::optional<T> value) {
  if (value) sum = sum.value_or(T{}) + *value;
}

std::optional<std::int64_t> optional_int(const sqlite::Statement& s, int column) {
  if (s.is_null(column)) return std::nullopt;
  return s.column_int64(column);
}

struct Sums {
  UsageTotals totals;

  void add_row(const UsageTotals& row) { add_message_counts(totals, row); }
};

// Lookups by string_view, so a row's texts are not copied to find their group.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

template <class V>
V& slot(TextMap<V>& map, std::string_view key) {
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(std::string(key), V{}).first;
  return it->second;
}

std::int64_t known(const std::optional<std::int64_t>& v) { return v.value_or(0); }

// A row's cost: what the agent stated, else the table's price of its model on
// its day; a row the table cannot price keeps its tokens as unpriced.
void price_row(UsageTotals& row, std::string_view model, std::string_view day, std::optional<std::int64_t> stated,
               int prompt_class, std::int64_t usage_messages, std::set<std::string, std::less<>>& unpriced_models) {
  if (usage_messages == 0) return;
  if (prompt_class < 0) {
    row.stated_cost_micros = stated.value_or(0);
    row.cost_micros = row.stated_cost_micros;
    return;
  }
  const pricing::TokenCounts tokens{known(row.input_tokens),       known(row.output_tokens),
                                    known(row.cache_read_tokens),  known(row.cache_write_tokens),
                                    known(row.cache_write_1h_tokens), known(row.reasoning_tokens)};
  if (const pricing::PriceSet* prices = model.empty() ? nullptr : pricing::find_prices(model, day)) {
    row.cost_micros = pricing::cost_micros(*prices, tokens, pricing::prompt_of_class(prompt_class));
    return;
  }
  row.unpriced_messages = usage_messages;
  row.unpriced_tokens = tokens.input + tokens.output + tokens.cache_read + tokens.cache_write + tokens.reasoning;
  if (!model.empty() && !unpriced_models.contains(model)) unpriced_models.emplace(model);
}

// The first day of the bucket a "YYYY-MM-DD" day falls in; weeks start on
// Monday.
std::string bucket_of(const std::string& day, std::string_view bucket) {
  if (bucket == "month") return day.substr(0, 8) + "01";
  if (bucket == "week") return monday_of(day);
  return day;
}

}  // namespace

void add_message_counts(UsageTotals& sum, const UsageTotals& row) {
  sum.messages += row.messages;
  sum.user_messages += row.user_messages;
  add(sum.input_tokens, row.input_tokens);
  add(sum.output_tokens, row.output_tokens);
  add(sum.cache_read_tokens, row.cache_read_tokens);
  add(sum.cache_write_tokens, row.cache_write_tokens);
  add(sum.reasoning_tokens, row.reasoning_tokens);
  add(sum.cache_write_1h_tokens, row.cache_write_1h_tokens);
  add(sum.cost_micros, row.cost_micros);
  add(sum.stated_cost_micros, row.stated_cost_micros);
  sum.unpriced_messages += row.unpriced_messages;
  sum.unpriced_tokens += row.unpriced_tokens;
}

Result<InsightsReport> load_insights_blocking(const InsightsQuery& query) {
  auto db = open_db();
  if (!db) return db.failure();
  auto statement = db->prepare(range_rows_sql(query));
  if (!statement) return statement.failure();
  Status bound = statement->bind_text(1, local_day(query.from_ms));
  if (bound) bound = statement->bind_text(2, local_day(query.to_ms));
  if (bound && !query.agents.empty()) bound = statement->bind_text(3, json_texts(query.agents));
  if (bound && !query.projects.empty()) bound = statement->bind_text(4, json_texts(query.projects));
  if (bound && !query.models.empty()) bound = statement->bind_text(5, json_texts(query.models));
  if (bound && query.session) bound = statement->bind_text(6, *query.session);
  if (!bound) return bound.failure();
  std::set<std::string, std::less<>> unpriced_models;

  // A session has one agent and one project, and the rows come in day order,
  // so a session leaves a bucket for good: each distinct count needs only
  // the session's first row of a group, found without a set.
  struct Session {
    std::uint32_t last_bucket_group = UINT32_MAX;
    Sums* project = nullptr;
    std::string agent;
  };
  TextMap<std::uint32_t> session_ordinals;
  std::vector<Session> sessions;
  Sums all;
  std::vector<Sums> bucket_sums;
  std::vector<std::int64_t> bucket_sessions;
  std::map<std::pair<std::string, std::string>, std::uint32_t> bucket_index;  // (bucket, agent)
  TextMap<std::uint32_t> groups_of_bucket;  // agent to group, for the current bucket
  TextMap<Sums> models;
  TextMap<std::unordered_set<std::uint32_t>> model_sessions;
  TextMap<Sums> projects;
  TextMap<std::int64_t> project_sessions;
  std::string last_day;
  std::string last_bucket;
  std::string last_session = "\n";  // no session id is a line feed alone
  std::uint32_t session = 0;
  std::uint32_t group = 0;
  std::string last_model;
  Sums* model_sums = nullptr;
  std::unordered_set<std::uint32_t>* sessions_of_model = nullptr;

  for (;;) {
    const sqlite::Step step = statement->step();
    if (step == sqlite::Step::done) break;
    if (step == sqlite::Step::error) return fail(statement->error_text());
    // A row's group changes only with its day's bucket or its session.
    bool regroup = false;
    const std::string_view day = statement->column_text(0);
    if (day != last_day) {
      last_day = std::string(day);
      if (std::string bucket = bucket_of(last_day, query.bucket); bucket != last_bucket) {
        last_bucket = std::move(bucket);
        groups_of_bucket.clear();
        regroup = true;
      }
    }
    if (const std::string_view id = statement->column_text(1); id != last_session) {
      last_session = std::string(id);
      auto [it, inserted] = session_ordinals.try_emplace(last_session, static_cast<std::uint32_t>(sessions.size()));
      session = it->second;
      if (inserted) {
        const std::string_view project = statement->column_text(4);
        sessions.push_back({UINT32_MAX, &slot(projects, project), std::string(statement->column_text(3))});
        ++slot(project_sessions, project);
      }
      regroup = true;
    }
    UsageTotals row;
    row.messages = statement->column_int64(5);
    row.user_messages = statement->column_int64(6);
    row.input_tokens = optional_int(*statement, 7);
    row.output_tokens = optional_int(*statement, 8);
    row.cache_read_tokens = optional_int(*statement, 9);
    row.cache_write_tokens = optional_int(*statement, 10);
    row.reasoning_tokens = optional_int(*statement, 11);
    row.cache_write_1h_tokens = optional_int(*statement, 12);
    price_row(row, statement->column_text(2), last_day, optional_int(*statement, 13),
              static_cast<int>(statement->column_int64(14)), statement->column_int64(15), unpriced_models);

    all.add_row(row);
    Session& seen = sessions[session];
    seen.project->add_row(row);
    if (regroup) {
      auto known_group = groups_of_bucket.find(seen.agent);
      if (known_group == groups_of_bucket.end()) {
        const auto index = static_cast<std::uint32_t>(bucket_sums.size());
        bucket_index.emplace(std::make_pair(last_bucket, seen.agent), index);
        bucket_sums.emplace_back();
        bucket_sessions.push_back(0);
        known_group = groups_of_bucket.emplace(seen.agent, index).first;
      }
      group = known_group->second;
    }
    bucket_sums[group].add_row(row);
    if (seen.last_bucket_group != group) {
      seen.last_bucket_group = group;
      ++bucket_sessions[group];
    }
    if (const std::string_view model = statement->column_text(2); !model.empty()) {
      if (model != last_model) {
        last_model = std::string(model);
        model_sums = &slot(models, model);
        sessions_of_model = &slot(model_sessions, model);
      }
      model_sums->add_row(row);
      sessions_of_model->insert(session);
    }
  }

  InsightsReport report;
  report.totals = all.totals;
  report.totals.sessions = static_cast<std::int64_t>(sessions.size());
  for (const auto& [key, index] : bucket_index) {
    UsageTotals totals = bucket_sums[index].totals;
    totals.sessions = bucket_sessions[index];
    report.buckets.push_back({key.first, key.second, totals});
  }
  for (auto& [name, sums] : models) {
    UsageTotals totals = sums.totals;
    totals.sessions = static_cast<std::int64_t>(model_sessions[name].size());
    report.models.push_back({name, totals});
  }
  // Models by tokens, then messages; projects by messages; ties by name.
  std::sort(report.models.begin(), report.models.end(), [](const InsightsNamedRow& a, const InsightsNamedRow& b) {
    const std::int64_t ta = known(a.totals.input_tokens) + known(a.totals.output_tokens);
    const std::int64_t tb = known(b.totals.input_tokens) + known(b.totals.output_tokens);
    if (ta != tb) return ta > tb;
    if (a.totals.messages != b.totals.messages) return a.totals.messages > b.totals.messages;
    return a.name < b.name;
  });
  for (auto& [name, sums] : projects) {
    UsageTotals totals = sums.totals;
    totals.sessions = project_sessions[name];
    report.projects.push_back({name, totals});
  }
  std::sort(report.projects.begin(), report.projects.end(), [](const InsightsNamedRow& a, const InsightsNamedRow& b) {
    if (a.totals.messages != b.totals.messages) return a.totals.messages > b.totals.messages;
    return a.name < b.name;
  });
  if (report.projects.size() > kTopProjects) report.projects.resize(kTopProjects);
  report.unpriced_models.assign(unpriced_models.begin(), unpriced_models.end());
  report.price_table_date = std::string(pricing::price_table_date());
  for (auto [sql, day] : {std::pair{kFirstUsageDay, &report.first_day}, std::pair{kLastUsageDay, &report.last_day}}) {
    auto end = db->prepare(sql);
    if (!end) return end.failure();
    const sqlite::Step step = end->step();
    if (step == sqlite::Step::error) return fail(end->error_text());
    if (step == sqlite::Step::row) *day = std::string(end->column_text(0));
  }
  return report;
}

}  // namespace tk
