#pragma once
// Token usage and cost over a range of days, grouped one way: the core's
// insights query, shared by `threadkeep usage` and the MCP server.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/filters.hpp"
#include "records.hpp"
#include "util/result.hpp"

namespace tk::cli {

struct UsageRow {
  std::string key;  // the day, week or month's first day, the model, the agent or the project
  UsageTotals totals;
};

struct UsageReport {
  std::string by;
  std::vector<UsageRow> rows;
  UsageTotals totals;
  std::string price_table_date;
};

bool is_usage_grouping(const std::string& by);

Result<UsageReport> usage_report(const std::string& by, const FilterOptions& filters);

nlohmann::json usage_json(const UsageReport& report);

}  // namespace tk::cli
