// load_insights: activity and token totals over a time range, summed in
// SQLite from the per-day activity rows that cache writes keep.

#include <string>
#include <string_view>

#include "cache/database.hpp"
#include "operations.hpp"
#include "util/iso_time.hpp"

namespace tk {

namespace {

// The first day of the bucket a day falls in; weeks start on Monday. Only
// these fixed texts are ever put into a statement.
std::string_view bucket_expression(std::string_view bucket) {
  if (bucket == "week") return "date(day, 'weekday 0', '-6 days')";
  if (bucket == "month") return "substr(day, 1, 8) || '01'";
  return "day";
}

// The sums every figure reports, over the rows in `filtered`.
constexpr std::string_view kSums =
    "count(DISTINCT source_key), sum(messages), sum(user_messages), sum(input_tokens), sum(output_tokens), "
    "sum(cache_read_tokens), sum(cache_write_tokens), sum(reasoning_tokens), sum(cost_usd)";

// ?1 and ?2 are the first and last day; ?3 the agent and ?4 the project, each
// NULL for all.
constexpr std::string_view kFiltered =
    "WITH filtered AS (SELECT * FROM activity WHERE day BETWEEN ?1 AND ?2 "
    "AND (?3 IS NULL OR agent = ?3) AND (?4 IS NULL OR project = ?4)) ";

std::optional<std::int64_t> optional_int(const sqlite::Statement& s, int column) {
  if (s.is_null(column)) return std::nullopt;
  return s.column_int64(column);
}

UsageTotals read_totals(const sqlite::Statement& s, int first) {
  UsageTotals t;
  t.sessions = s.column_int64(first);
  t.messages = s.column_int64(first + 1);
  t.user_messages = s.column_int64(first + 2);
  t.input_tokens = optional_int(s, first + 3);
  t.output_tokens = optional_int(s, first + 4);
  t.cache_read_tokens = optional_int(s, first + 5);
  t.cache_write_tokens = optional_int(s, first + 6);
  t.reasoning_tokens = optional_int(s, first + 7);
  if (!s.is_null(first + 8)) t.cost_usd = s.column_double(first + 8);
  return t;
}

class Query {
 public:
  Query(const sqlite::Database& db, const InsightsQuery& q) : db_(db), q_(q) {
    from_day_ = local_day(q.from_ms);
    to_day_ = local_day(q.to_ms);
  }

  // Runs `sql` with the filter bound and calls `row` for each result row.
  template <class Row>
  Status each(const std::string& sql, Row&& row) const {
    auto statement = db_.prepare(sql);
    if (!statement) return statement.failure();
    Status bound = statement->bind_text(1, from_day_);
    if (bound) bound = statement->bind_text(2, to_day_);
    if (bound) bound = q_.agent ? statement->bind_text(3, *q_.agent) : statement->bind_null(3);
    if (bound) bound = q_.project ? statement->bind_text(4, *q_.project) : statement->bind_null(4);
    if (!bound) return bound;
    for (;;) {
      switch (statement->step()) {
        case sqlite::Step::row: row(*statement); continue;
        case sqlite::Step::done: return ok_status();
        case sqlite::Step::error: return fail(statement->error_text());
      }
    }
  }

 private:
  const sqlite::Database& db_;
  const InsightsQuery& q_;
  std::string from_day_;
  std::string to_day_;
};

}  // namespace

Result<InsightsReport> load_insights_blocking(const InsightsQuery& query) {
  auto db = open_db();
  if (!db) return db.failure();
  // One read transaction, so the four figures describe the same cache.
  if (Status begun = db->exec("BEGIN"); !begun) return begun.failure();
  const Query q(*db, query);
  const std::string filtered(kFiltered);
  const std::string sums(kSums);
  InsightsReport report;

  Status done = q.each(filtered + "SELECT " + sums + " FROM filtered",
                       [&](const sqlite::Statement& s) { report.totals = read_totals(s, 0); });
  if (done) {
    const std::string bucket(bucket_expression(query.bucket));
    done = q.each(filtered + "SELECT " + bucket + " AS bucket, agent, " + sums +
                      " FROM filtered GROUP BY bucket, agent ORDER BY bucket, agent",
                  [&](const sqlite::Statement& s) {
                    report.buckets.push_back({s.column_string(0), s.column_string(1), read_totals(s, 2)});
                  });
  }
  if (done) {
    done = q.each(filtered + "SELECT model, " + sums +
                      " FROM filtered WHERE model <> '' GROUP BY model "
                      "ORDER BY coalesce(sum(input_tokens), 0) + coalesce(sum(output_tokens), 0) DESC, "
                      "sum(messages) DESC, model",
                  [&](const sqlite::Statement& s) {
                    report.models.push_back({s.column_string(0), read_totals(s, 1)});
                  });
  }
  if (done) {
    done = q.each(filtered + "SELECT project, " + sums +
                      " FROM filtered GROUP BY project ORDER BY sum(messages) DESC, project LIMIT 20",
                  [&](const sqlite::Statement& s) {
                    report.projects.push_back({s.column_string(0), read_totals(s, 1)});
                  });
  }
  (void)db->exec("COMMIT");
  if (!done) return done.failure();
  return report;
}

}  // namespace tk
