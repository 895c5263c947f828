// `threadkeep usage`: tokens and cost, grouped by time, model, agent or project.

#include "cli/commands.hpp"
#include "cli/usage_report.hpp"

namespace tk::cli {

namespace {

// A dash marks a count that is not known, which is different from a known 0.
std::string count_text(const std::optional<std::int64_t>& value) { return value ? std::to_string(*value) : "-"; }

// Millionths of a dollar become dollars with four decimals: 1234567 prints as 1.2346, and 40 as
// 0.0000. An absent cost prints as a dash.
std::string cost_text(const std::optional<std::int64_t>& micros) {
  if (!micros) return "-";
  char out[32];
  std::snprintf(out, sizeof out, "%.4f", static_cast<double>(*micros) / 1e6);
  return out;
}

// The order and number of cells must match the headings in add_usage_command; nothing ties the two
// together but position.
std::vector<std::string> usage_cells(const std::string& key, const UsageTotals& t) {
  return {key,
          std::to_string(t.sessions),
          std::to_string(t.messages),
          count_text(t.input_tokens),
          count_text(t.output_tokens),
          count_text(t.cache_read_tokens),
          count_text(t.cache_write_tokens),
          cost_text(t.cost_micros)};
}

}  // namespace

void add_usage_command(CLI::App& app, Context& context) {
  struct Options {
    std::string by = "day";
    FilterOptions filters;
    bool json = false;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand("usage", "Tokens and cost over a range of days");
  command->add_option("--by", options->by, "Group by day, week, month, model, agent or project (default day)")
      ->check(CLI::IsMember({"day", "week", "month", "model", "agent", "project"}));
  add_filter_options(*command, options->filters);
  command->add_flag("--json", options->json, "One JSON document");
  command->callback([options, &context] {
    if (auto error = filter_error(options->filters)) return context.usage_error(*error);
    auto report = usage_report(options->by, options->filters);
    if (!report) return context.fail(report.error());
    if (options->json) {
      auto out = usage_json(*report);
      // usage_json leaves the schema version out, so it is added here before printing.
      out["schema_version"] = kJsonSchemaVersion;
      context.io.out += dump_json(out) + "\n";
      return;
    }
    std::string key_header = options->by;
    // Subtracting 32 turns ASCII small letters into capitals, so day becomes DAY. This holds only
    // because --by accepts nothing but words in small letters; a hyphen or digit in a new grouping
    // would turn into another character.
    for (char& c : key_header) c = static_cast<char>(c - 32);
    Table table{{key_header, "SESSIONS", "MESSAGES", "INPUT", "OUTPUT", "CACHE READ", "CACHE WRITE", "COST USD"},
                {},
                {false, true, true, true, true, true, true, true}};
    for (const auto& row : report->rows) table.rows.push_back(usage_cells(clip(terminal_safe(row.key), 40), row.totals));
    // The last row shows the report's own totals and is not added up from the rows above, so it
    // goes in after them.
    table.rows.push_back(usage_cells("TOTAL", report->totals));
    context.io.out += render_table(table, context.colour());
  });
}

}  // namespace tk::cli
