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
// a redraw during a long scan linear in the list's length, and a sorted list
// is answered as it is rather than copied.
export function sortByRecency(summaries: readonly SessionSummaryRow[]): readonly SessionSummaryRow[] {
  let sorted = true;
  for (let i = 1; i < summaries.length && sorted; i++) sorted = summaries[i - 1].updatedAt >= summaries[i].updatedAt;
  if (sorted) return summaries;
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

// How many sessions each agent has: counted once per list, not per filter.
export function agentCounts(summaries: readonly SessionSummaryRow[]): ReadonlyMap<string, number> {
  const counts = new Map<string, number>();
  for (const s of summaries) counts.set(s.agent, (counts.get(s.agent) ?? 0) + 1);
  return counts;
}

// The agents found on this machine (listed by the scan, or holding cached
// sessions), those with the most sessions first and the registry's order
// among equals; a filtered-on agent that is not among them is kept first so
// the filter can be undone.
export function chipAgents(known: ReadonlySet<string>, counts: ReadonlyMap<string, number>, filter: AgentFilter): AgentId[] {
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
export function stepSelection(
  filtered: readonly SessionSummaryRow[],
  selectedId: string | null,
  step: 1 | -1,
  positionOf: (id: string) => number | undefined = (id) => {
    const i = filtered.findIndex((s) => s.id === id);
    return i < 0 ? undefined : i;
  },
): string | null {
  if (filtered.length === 0) return selectedId;
  const index = selectedId === null ? -1 : (positionOf(selectedId) ?? -1);
  if (index < 0) return filtered[0].id;
  const next = Math.min(filtered.length - 1, Math.max(0, index + step));
  return filtered[next].id;
}

// The rows of the drawn list: each project group's header, then its sessions.
// Keys are unique across both kinds.
export type ListRow =
  | { kind: 'header'; key: string; project: string; count: number }
  | { kind: 'session'; key: string; summary: SessionSummaryRow };

export interface BrowseView {
  filtered: readonly SessionSummaryRow[];
  groups: readonly ProjectGroup[];
  rows: readonly ListRow[];
  keys: readonly string[];
  // Where a session is in `filtered` (for j and k) and in `rows`.
  positionOf(id: string): number | undefined;
  rowOf(id: string): number | undefined;
}

// A summary's row, made once per summary object: a scan replaces only the
// summaries that changed, so a redraw of a long list makes few new rows.
const sessionRows = new WeakMap<SessionSummaryRow, ListRow & { kind: 'session' }>();
function sessionRow(summary: SessionSummaryRow): ListRow & { kind: 'session' } {
  let row = sessionRows.get(summary);
  if (!row) {
    row = { kind: 'session', key: `session\u0000${summary.id}`, summary };
    sessionRows.set(summary, row);
  }
  return row;
}

export function browseView(filtered: readonly SessionSummaryRow[]): BrowseView {
  const groups = groupByProject(filtered);
  const rows: ListRow[] = [];
  const keys: string[] = [];
  for (const group of groups) {
    const key = `group\u0000${group.project}`;
    rows.push({ kind: 'header', key, project: group.project, count: group.sessions.length });
    keys.push(key);
    for (const summary of group.sessions) {
      const row = sessionRow(summary);
      rows.push(row);
      keys.push(row.key);
    }
  }
  // One lookup from id to place serves both questions, made on the first
  // of them: the row of the n-th session is kept in a typed array.
  let places: { at: Map<string, number>; rowAt: Int32Array } | null = null;
  const place = () => {
    if (places === null) {
      const at = new Map<string, number>();
      filtered.forEach((s, i) => at.set(s.id, i));
      const rowAt = new Int32Array(filtered.length);
      rows.forEach((row, r) => {
        if (row.kind === 'session') rowAt[at.get(row.summary.id)!] = r;
      });
      places = { at, rowAt };
    }
    return places;
  };
  return {
    filtered,
    groups,
    rows,
    keys,
    positionOf: (id) => place().at.get(id),
    rowOf(id) {
      const { at, rowAt } = place();
      const i = at.get(id);
      return i === undefined ? undefined : rowAt[i];
    },
  };
}

// One list of summaries seen through every agent filter: the sessions are
// split by agent once, and each filter's rows are built the first time it is
// asked for and kept, so switching filters does not walk the archive again.
export interface BrowseIndex {
  view(filter: AgentFilter): BrowseView;
  // Whether the filter's rows are built already (a click on it costs a lookup).
  ready(filter: AgentFilter): boolean;
}

export function createBrowseIndex(sorted: readonly SessionSummaryRow[]): BrowseIndex {
  let byAgent: Map<string, SessionSummaryRow[]> | null = null;
  const views = new Map<AgentFilter, BrowseView>();
  return {
    ready: (filter) => views.has(filter),
    view(filter) {
      const known = views.get(filter);
      if (known) return known;
      let filtered: readonly SessionSummaryRow[];
      if (filter === 'all') {
        filtered = sorted;
      } else {
        if (byAgent === null) {
          byAgent = new Map();
          for (const s of sorted) {
            const list = byAgent.get(s.agent);
            if (list) list.push(s);
            else byAgent.set(s.agent, [s]);
          }
        }
        filtered = byAgent.get(filter) ?? [];
      }
      const made = browseView(filtered);
      views.set(filter, made);
      return made;
    },
  };
}
