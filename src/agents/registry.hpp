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

}  // namespace tk::agents
