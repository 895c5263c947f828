// The core's table of agents as a C++ header, from the page's registry
// (ui/model/agents.ts), so the two sides cannot disagree on an agent.
import type { AgentDiscovery, AgentEntry } from '../ui/model/agents';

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

// The C++ name of an agent's id constant: "roo-code" is kRooCode, which no
// keyword or other identifier can be.
export function constantName(id: string): string {
  return 'k' + id.replace(/(^|-)([a-z0-9])/g, (_match, _dash, first: string) => first.toUpperCase());
}

// The discovery's paths are joined to the home (or the data home) as they
// are, so one that could leave it is refused here rather than walked.
function relativePath(path: string, where: string): string {
  const parts = path.split('/');
  if (path === '' || parts.some((part) => part === '' || part === '.' || part === '..')) {
    fail(`${where}: "${path}" is not a plain relative path`);
  }
  return literal(path, where);
}

function list(values: readonly string[] | undefined, where: string): string {
  return `{${(values ?? []).map((value) => relativePath(value, where)).join(', ')}}`;
}

// Arrays of a row's discovery (in namespace table, named after its constant)
// and the row's Discovery value referring to them.
function discoveryOf(entry: AgentEntry, name: string): { arrays: string[]; value: string } {
  const discovery: AgentDiscovery = entry.discovery ?? {};
  const where = `${entry.id} discovery`;
  const arrays: string[] = [];
  const span = (suffix: string, type: string, body: string, empty: boolean): string => {
    if (empty) return '{}';
    arrays.push(`inline constexpr ${type} ${name}${suffix}[] = ${body};`);
    return `table::${name}${suffix}`;
  };
  const roots = span('Roots', 'std::string_view', list(discovery.roots, where), !discovery.roots?.length);
  const variants = span(
    'Variants',
    'VariantRoots',
    `{${(discovery.variants ?? [])
      .map((variant) => {
        if (variant.prefix === '' || variant.prefix.includes('/')) fail(`${where}: "${variant.prefix}" is no name prefix`);
        return `VariantRoots{${literal(variant.prefix, where)}, ${relativePath(variant.folder, where)}}`;
      })
      .join(', ')}}`,
    !discovery.variants?.length,
  );
  const folders = span('Folders', 'std::string_view', list(discovery.folders, where), !discovery.folders?.length);
  const dataFolders = span('DataFolders', 'std::string_view', list(discovery.dataFolders, where), !discovery.dataFolders?.length);
  const depth = discovery.logDepth;
  if (depth !== undefined && !(Number.isInteger(depth) && depth >= 0 && depth < 64)) fail(`${where}: bad log depth ${depth}`);
  const files = discovery.files ?? {};
  const rule = [files.pathHas, files.pathLacks, files.inFolder, files.notInFolder, files.name]
    .map((text) => literal(text ?? '', where))
    .join(', ');
  const value = `Discovery{${roots}, ${variants}, ${folders}, ${dataFolders}, ${depth ?? 'kAnyDepth'}, FileRule{${rule}}}`;
  return { arrays, value };
}

export function registryHeader(entries: readonly AgentEntry[]): string {
  const seen = new Set<string>();
  const names = new Set<string>();
  const constants: string[] = [];
  const arrays: string[] = [];
  const rows = entries.map((entry) => {
    if (!ID.test(entry.id)) fail(`"${entry.id}" is not a valid agent id`);
    if (seen.has(entry.id)) fail(`"${entry.id}" is listed twice`);
    seen.add(entry.id);
    const name = constantName(entry.id);
    if (names.has(name)) fail(`"${entry.id}" has the same constant name as another agent`);
    names.add(name);
    constants.push(`inline constexpr std::string_view ${name} = ${literal(entry.id, entry.id)};`);
    const discovery = discoveryOf(entry, name);
    arrays.push(...discovery.arrays);
    const fields = [
      entry.id,
      entry.label,
      entry.short,
      entry.labelZh ?? entry.label,
      entry.shortZh ?? entry.short,
      entry.resume ?? '',
    ].map((text) => literal(text, entry.id));
    return `    Agent{${fields.join(', ')},\n          ${discovery.value}},`;
  });
  return `#pragma once
// Generated from ui/model/agents.ts by scripts/gen-agent-registry.ts at build
// time; edit the registry, not this file.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace tk::agents {

// The ids, for the core's code to name an agent by: an agent the registry
// does not hold has no constant, so naming it cannot compile.
namespace id {
${constants.join('\n')}
}  // namespace id

inline constexpr std::size_t kAnyDepth = static_cast<std::size_t>(-1);

// Home entries beginning with \`prefix\` that hold \`folder\` are more roots.
struct VariantRoots {
  std::string_view prefix;
  std::string_view folder;
};

// What a log's path must hold, must not hold, a folder it must or must not
// lie in, and its exact name; an empty text asks nothing.
struct FileRule {
  std::string_view path_has;
  std::string_view path_lacks;
  std::string_view in_folder;
  std::string_view not_in_folder;
  std::string_view name;
};

// Where discovery finds the agent's logs (see AgentDiscovery in the registry).
struct Discovery {
  std::span<const std::string_view> roots;
  std::span<const VariantRoots> variants;
  std::span<const std::string_view> folders;
  std::span<const std::string_view> data_folders;
  std::size_t log_depth = kAnyDepth;
  FileRule files;
};

struct Agent {
  std::string_view id;
  std::string_view label;
  std::string_view short_label;
  std::string_view label_zh;
  std::string_view short_label_zh;
  // The agent's own command that resumes a session by its id; empty if none.
  std::string_view resume;
  Discovery discovery;
};

namespace table {
${arrays.join('\n')}
}  // namespace table

inline constexpr std::array<Agent, ${entries.length}> kAgents{{
${rows.join('\n')}
}};

}  // namespace tk::agents
`;
}
