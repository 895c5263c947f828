// Session ids that moved: a source renamed or moved to another folder keeps
// its conversation under the new path's id, and the old id is an alias of
// it, so whatever remembered the old id (the open session, links, recent
// lists) still finds the session.
import type { SessionSummaryRow } from '../model/session';

export type Aliases = ReadonlyMap<string, string>;

export const NO_ALIASES: Aliases = new Map();

// A chain of moves is followed to its end; a loop (a malformed answer) stops
// where it started to repeat.
export function resolveAlias(aliases: Aliases, id: string): string {
  let current = id;
  const seen = new Set<string>([id]);
  for (let next = aliases.get(current); next !== undefined && !seen.has(next); next = aliases.get(current)) {
    seen.add(next);
    current = next;
  }
  return current;
}

// The aliases of an answer, keeping only well-formed pairs of texts.
export function aliasesFrom(pairs: unknown): Aliases {
  if (!Array.isArray(pairs)) return NO_ALIASES;
  const map = new Map<string, string>();
  for (const pair of pairs) {
    if (Array.isArray(pair) && pair.length === 2 && typeof pair[0] === 'string' && typeof pair[1] === 'string' && pair[0] !== pair[1]) {
      map.set(pair[0], pair[1]);
    }
  }
  return map;
}

// The session to keep open once the list is replaced: the open one when it
// is still listed, else where it moved to, else the newest (or none).
export function keptSelection(selectedId: string | null, list: readonly SessionSummaryRow[], aliases: Aliases): string | null {
  if (selectedId !== null) {
    const ids = new Set(list.map((s) => s.id));
    if (ids.has(selectedId)) return selectedId;
    const moved = resolveAlias(aliases, selectedId);
    if (ids.has(moved)) return moved;
  }
  return list[0]?.id ?? null;
}
