// `threadkeep sources`: what the archive could and could not read, failures first.

#include <algorithm>

#include "cache/snapshot.hpp"
#include "cli/archive_reads.hpp"
#include "cli/commands.hpp"

namespace tk::cli {

// A single flag needs no options struct, but it is still shared with the callback, which reads it
// after this function has returned.
void add_sources_command(CLI::App& app, Context& context) {
  auto json = std::make_shared<bool>(false);
  CLI::App* command = app.add_subcommand("sources", "The logs the archive read, and those it could not");
  command->add_flag("--json", *json, "One JSON document");
  command->callback([json, &context] {
    if (auto ready = check_cache(); !ready) return context.fail(ready.error());
    // Asks for the sources with a limit of 0, since no session is printed here.
    auto snapshot = load_cache_snapshot_blocking({0, 0, true});
    if (!snapshot) return context.fail(snapshot.error());
    // Only the sources are moved out; index_pending is still read from the snapshot below.
    auto sources = std::move(snapshot->sources);
    // When the states differ, the failed source goes first; otherwise the key decides. Sources b
    // (read), c (failed) and a (read) come out as c, a, b. Both output forms use this order.
    std::stable_sort(sources.begin(), sources.end(), [](const auto& a, const auto& b) {
      return a.ok != b.ok ? !a.ok : a.source_key < b.source_key;
    });
    if (*json) {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& s : sources) {
        // JSON carries the full time and the raw key; the table below cuts the time to 16
        // characters and passes both through terminal_safe.
        list.push_back({{"source", s.source_key},
                        {"ok", s.ok},
                        {"skipped_lines", s.skipped_lines},
                        {"parser_version", s.parser_version},
                        {"updated_at", s.updated_at}});
      }
      context.io.out += dump_json({{"schema_version", kJsonSchemaVersion},
                                   {"index_pending", snapshot->index_pending},
                                   {"sources", std::move(list)}}) +
                        "\n";
      return;
    }
    Table table{{"STATE", "SKIPPED", "UPDATED", "SOURCE"}, {}, {false, true, false, false}};
    for (const auto& s : sources) {
      table.rows.push_back({s.ok ? "read" : "failed", std::to_string(s.skipped_lines),
                            terminal_safe(s.updated_at.substr(0, 16)), terminal_safe(s.source_key)});
    }
    context.io.out += render_table(table, context.colour());
  });
}

}  // namespace tk::cli
