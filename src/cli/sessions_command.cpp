// `threadkeep sessions`: the archive's sessions, newest first.

#include "cli/archive_reads.hpp"
#include "cli/commands.hpp"
#include "cli/filters.hpp"
#include "cli/session_json.hpp"

namespace tk::cli {

// The options sit in a shared_ptr that the callback holds, because parsing writes to them and the
// callback runs after this function has returned. The context is captured by reference and must
// outlive the app.
void add_sessions_command(CLI::App& app, Context& context) {
  struct Options {
    FilterOptions filters;
    std::int64_t limit = 50;
    bool json = false;
  };
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand("sessions", "List sessions, newest first");
  add_filter_options(*command, options->filters);
  // The range is checked during parsing, so 0 or a limit above kMaxListing never reaches the
  // query.
  command->add_option("--limit", options->limit, "At most this many sessions (default 50)")
      ->check(CLI::Range(std::int64_t{1}, kMaxListing));
  command->add_flag("--json", options->json, "One JSON document");
  command->callback([options, &context] {
    if (auto error = filter_error(options->filters)) return context.usage_error(*error);
    SessionListing listing{options->filters.agents, options->filters.projects, options->filters.since,
                           options->filters.until, options->limit, 0};
    auto rows = list_sessions(listing);
    if (!rows) return context.fail(rows.error());
    if (options->json) {
      // Starts as an array so that an archive without matches prints [] and not null.
      nlohmann::json sessions = nlohmann::json::array();
      for (const auto& row : *rows) sessions.push_back(session_json(row));
      context.io.out += dump_json({{"schema_version", kJsonSchemaVersion}, {"sessions", std::move(sessions)}}) + "\n";
      return;
    }
    // The flags go by column position, with true on the one numeric column; a new column needs a
    // flag at the same index.
    Table table{{"ID", "AGENT", "UPDATED", "MSGS", "PROJECT", "TITLE"}, {}, {false, false, false, true, false, false}};
    for (const auto& row : *rows) {
      // The first 16 characters of an ISO time end at the minute: 2024-05-01T12:34:56Z becomes
      // 2024-05-01T12:34. Clipping comes after terminal_safe so that the widths apply to the text
      // that is printed.
      table.rows.push_back({terminal_safe(row.id), row.agent, terminal_safe(row.updated_at.substr(0, 16)),
                            std::to_string(row.message_count), clip(terminal_safe(row.project), 24),
                            clip(terminal_safe(row.title), 60)});
    }
    context.io.out += render_table(table, context.colour());
  });
}

}  // namespace tk::cli
