/*
 * Binds the shared filter options to a FilterOptions and checks the values once they are parsed.
 * The first problem found is returned as text, and the caller decides how to report it.
 */
#include "cli/filters.hpp"

#include "agents/registry.hpp"
#include "cli/archive_reads.hpp"

namespace tk::cli {

void add_filter_options(CLI::App& command, FilterOptions& filters) {
  // CLI11 keeps references to these fields, so filters must outlive the parse.
  command.add_option("--agent", filters.agents, "Only this agent's sessions (an agent id; repeatable)");
  command.add_option("--project", filters.projects, "Only this project's sessions (repeatable)");
  command.add_option("--since", filters.since, "Only sessions active on or after this day (YYYY-MM-DD)");
  command.add_option("--until", filters.until, "Only sessions started on or before this day (YYYY-MM-DD)");
}

std::optional<std::string> filter_error(const FilterOptions& filters) {
  for (const auto& agent : filters.agents) {
    if (!agents::is_agent_id(agent)) return "unknown agent: " + agent;
  }
  if (!filters.since.empty() && !is_day(filters.since)) return "--since wants a day as YYYY-MM-DD: " + filters.since;
  if (!filters.until.empty() && !is_day(filters.until)) return "--until wants a day as YYYY-MM-DD: " + filters.until;
  // Days written as YYYY-MM-DD sort as text in date order. Equal days pass and select a single
  // day.
  if (!filters.since.empty() && !filters.until.empty() && filters.until < filters.since) {
    return "--until is before --since";
  }
  return std::nullopt;
}

}  // namespace tk::cli
