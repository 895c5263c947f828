// `threadkeep search QUERY`: the search box's search from a terminal.

#include "cli/commands.hpp"
#include "cli/search_hits.hpp"

namespace tk::cli {

namespace {

// The shape shared by --json and --jsonl. The marked snippet is left out, and the callers add the
// schema version.
nlohmann::json hit_json(const SearchHit& hit) {
  return {{"session_id", hit.session_id}, {"message_index", hit.message_index}, {"agent", hit.agent},
          {"title", hit.title},           {"project", hit.project},             {"updated_at", hit.updated_at},
          {"snippet", hit.snippet},       {"score", hit.score}};
}

// The snippet with its matches highlighted (colour) or left plain.
std::string shown_snippet(const SearchHit& hit, bool colour) {
  // Cuts the snippet at the marker characters and cleans each piece on its own, because
  // terminal_safe would turn the markers themselves into U+FFFD. The colour codes are added after
  // cleaning for the same reason.
  std::string out;
  std::string_view marked = hit.marked_snippet;
  for (std::size_t at = 0; at < marked.size();) {
    const std::size_t next = marked.find_first_of("\x1F\x1E", at);
    out += terminal_safe(marked.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) break;
    // \x1F switches to bold yellow and \x1E resets; without colour both are dropped.
    if (colour) out += marked[next] == '\x1F' ? "\x1b[1;33m" : "\x1b[0m";
    at = next + 1;
  }
  return out;
}

}  // namespace

void add_search_command(CLI::App& app, Context& context) {
  struct Options {
    std::string query;
    FilterOptions filters;
    std::vector<std::string> roles;
    std::int64_t limit = 20;
    bool json = false;
    bool jsonl = false;
  };
  // The callback runs during the parse, after this function has returned, so it shares ownership
  // of the options. CLI11's references to the fields stay valid for as long as the callback is
  // kept.
  auto options = std::make_shared<Options>();
  CLI::App* command = app.add_subcommand("search", "Search the messages of every session");
  command->add_option("QUERY", options->query, "Words, \"exact phrases\", prefixes and filters as in the search box")
      ->required();
  add_filter_options(*command, options->filters);
  command->add_option("--role", options->roles, "Only messages of this role: user, assistant, tool or system");
  command->add_option("--limit", options->limit, "At most this many hits (1 to 500, default 20)")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{500}));
  auto* json = command->add_flag("--json", options->json, "One JSON document");
  // Giving both flags fails in the parse, before the callback runs.
  command->add_flag("--jsonl", options->jsonl, "One JSON object a line, a hit each")->excludes(json);
  command->callback([options, &context] {
    // Wrong values end with the usage status, a failed search with the error status. Both return
    // before anything is written to out.
    if (auto error = filter_error(options->filters)) return context.usage_error(*error);
    for (const auto& role : options->roles) {
      if (!is_role(role)) return context.usage_error("unknown role: " + role);
    }
    auto hits = search_archive(options->query, options->filters, options->roles, options->limit);
    if (!hits) return context.fail(hits.error());
    if (options->jsonl) {
      for (const auto& hit : *hits) {
        auto line = hit_json(hit);
        // Each line is read on its own and so carries the version; the --json document states it
        // once. No hits means no lines at all.
        line["schema_version"] = kJsonSchemaVersion;
        context.io.out += dump_json(line) + "\n";
      }
      return;
    }
    if (options->json) {
      // Starting from an explicit array makes an empty result print as [] rather than null.
      nlohmann::json list = nlohmann::json::array();
      for (const auto& hit : *hits) list.push_back(hit_json(hit));
      context.io.out += dump_json({{"schema_version", kJsonSchemaVersion}, {"hits", std::move(list)}}) + "\n";
      return;
    }
    const bool colour = context.colour();
    // SNIPPET has to stay last and left-aligned: its colour codes count as width, but the last
    // column is not padded, so they cannot shift anything.
    Table table{{"SESSION", "MSG", "AGENT", "UPDATED", "TITLE", "SNIPPET"}, {}, {false, true, false, false, false, false}};
    for (const auto& hit : *hits) {
      // Titles are cleaned before clipping, so the 40 characters are counted on the text that is
      // shown. The first ten characters of the time are the length of a YYYY-MM-DD day.
      table.rows.push_back({terminal_safe(hit.session_id), std::to_string(hit.message_index), hit.agent,
                            terminal_safe(hit.updated_at.substr(0, 10)), clip(terminal_safe(hit.title), 40),
                            shown_snippet(hit, colour)});
    }
    context.io.out += render_table(table, colour);
  });
}

}  // namespace tk::cli
