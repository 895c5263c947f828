// The session browser's derived lists: recency order, the agent filter,
// project groups, the chip row, the empty state's totals and j/k movement.
import { AGENTS, type AgentId, type SessionSummaryRow } from '../model/session';

export type AgentFilter = 'all' | AgentId;

export interface ProjectGroup {
  project: string;
  sessions: SessionSummaryRow[];
}

// Newest first by the ISO texts themselves; Array.prototype.sort is stable,
// so equal texts keep their previous relative order.
// The scan delivers the list in this order already; checking that first keeps
// a redraw during a long scan linear in the list's length.
export function sortByRecency(summaries: readonly SessionSummaryRow[]): SessionSummaryRow[] {
  let sorted = true;
  for (let i = 1; i < summaries.length && sorted; i++) sorted = summaries[i - 1].updatedAt >= summaries[i].updatedAt;
  if (sorted) return [...summaries];
  return [...summaries].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
}

export function filterByAgent(sorted: readonly SessionSummaryRow[], filter: AgentFilter): SessionSummaryRow[] {
  return filter === 'all' ? [...sorted] : sorted.filter((s) => s.agent === filter);
}

// Groups appear in the order of their first member, so the group holding the
// most recent session leads.
export function groupByProject(filtered: readonly SessionSummaryRow[]): ProjectGroup[] {
  const groups = new Map<string, ProjectGroup>();
  for (const summary of filtered) {
    let group = groups.get(summary.project);
    if (!group) {
      group = { project: summary.project, sessions: [] };
      groups.set(summary.project, group);
    }
    group.sessions.push(summary);
  }
  return [...groups.values()];
}

export function knownAgents(detected: ReadonlySet<string> | null, summaries: readonly SessionSummaryRow[]): Set<string> {
  const known = new Set<string>(detected ?? []);
  for (const s of summaries) known.add(s.agent);
  return known;
}

// The agents found on this machine (listed by the scan, or holding cached
// sessions), those with the most sessions first and the registry's order
// among equals; a filtered-on agent that is not among them is kept first so
// the filter can be undone.
export function chipAgents(known: ReadonlySet<string>, summaries: readonly SessionSummaryRow[], filter: AgentFilter): AgentId[] {
  const counts = new Map<string, number>();
  for (const s of summaries) counts.set(s.agent, (counts.get(s.agent) ?? 0) + 1);
  const order = (id: AgentId) => counts.get(id) ?? 0;
  const chips = AGENTS.filter((a) => known.has(a.id))
    .map((a) => a.id)
    .sort((a, b) => order(b) - order(a));
  if (filter !== 'all' && !known.has(filter)) chips.unshift(filter);
  return chips;
}

export interface Totals {
  sessions: number;
  messages: number;
  codeBlocks: number;
  projects: number;
}

export function totals(summaries: readonly SessionSummaryRow[]): Totals {
  let messages = 0;
  let codeBlocks = 0;
  const projects = new Set<string>();
  for (const s of summaries) {
    messages += s.messageCount;
    codeBlocks += s.codeBlockCount;
    projects.add(s.project);
  }
  return { sessions: summaries.length, messages, codeBlocks, projects: projects.size };
}

// "j" moves to the next session in recency order (the first when none is
// selected; stays on the last), "k" to the previous (the first when none).
export function stepSelection(filtered: readonly SessionSummaryRow[], selectedId: string | null, step: 1 | -1): string | null {
  if (filtered.length === 0) return selectedId;
  const index = selectedId === null ? -1 : filtered.findIndex((s) => s.id === selectedId);
  if (index < 0) return filtered[0].id;
  const next = Math.min(filtered.length - 1, Math.max(0, index + step));
  return filtered[next].id;
}
