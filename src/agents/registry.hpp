#pragma once
// The agents the program knows, in the interface's order: the table is
// generated at build time from the page's registry (ui/model/agents.ts).

#include <string_view>

#include "agents/registry_table.hpp"

namespace tk::agents {

// The agent of this id (exact, case-sensitive); nullptr when none.
constexpr const Agent* find(std::string_view id) {
  for (const Agent& agent : kAgents) {
    if (agent.id == id) return &agent;
  }
  return nullptr;
}

constexpr bool is_agent_id(std::string_view id) { return find(id) != nullptr; }

// The first folder the agent's own listing reads below the home (or below
// the data home); empty when the registry gives it none. Callers check theirs
// with static_assert, so a row that loses its folder cannot build.
constexpr std::string_view home_folder(std::string_view id) {
  const Agent* agent = find(id);
  return agent != nullptr && !agent->discovery.folders.empty() ? agent->discovery.folders.front() : std::string_view();
}
constexpr std::string_view data_folder(std::string_view id) {
  const Agent* agent = find(id);
  return agent != nullptr && !agent->discovery.data_folders.empty() ? agent->discovery.data_folders.front()
                                                                     : std::string_view();
}

}  // namespace tk::agents
