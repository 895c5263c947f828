// The core's table of agents as a C++ header, from the page's registry
// (ui/model/agents.ts), so the two sides cannot disagree on an agent.
import type { AgentEntry } from '../ui/model/agents';

const ID = /^[a-z][a-z0-9-]{0,31}$/;

function fail(message: string): never {
  throw new Error(`agent registry: ${message}`);
}

// A C++ string literal of plain text: the registry's texts are names, never
// control characters, so JSON's quoting (\" and \\) is also C++'s.
function literal(text: string, where: string): string {
  if (/[\u0000-\u001f\u007f-\u009f]/.test(text)) fail(`${where} holds a control character`);
  return JSON.stringify(text);
}

export function registryHeader(entries: readonly AgentEntry[]): string {
  const seen = new Set<string>();
  const rows = entries.map((entry) => {
    if (!ID.test(entry.id)) fail(`"${entry.id}" is not a valid agent id`);
    if (seen.has(entry.id)) fail(`"${entry.id}" is listed twice`);
    seen.add(entry.id);
    const fields = [
      entry.id,
      entry.label,
      entry.short,
      entry.labelZh ?? entry.label,
      entry.shortZh ?? entry.short,
      entry.resume ?? '',
    ].map((text) => literal(text, entry.id));
    return `    Agent{${fields.join(', ')}},`;
  });
  return `#pragma once
// Generated from ui/model/agents.ts by scripts/gen-agent-registry.ts at build
// time; edit the registry, not this file.

#include <array>
#include <string_view>

namespace tk::agents {

struct Agent {
  std::string_view id;
  std::string_view label;
  std::string_view short_label;
  std::string_view label_zh;
  std::string_view short_label_zh;
  // The agent's own command that resumes a session by its id; empty if none.
  std::string_view resume;
};

inline constexpr std::array<Agent, ${entries.length}> kAgents{{
${rows.join('\n')}
}};

}  // namespace tk::agents
`;
}

