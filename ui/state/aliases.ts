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
// is still listed, else where it moved to; an open session that is read
// already stays open (its source may be gone); else the first listed.
export function keptSelection(
  selectedId: string | null,
  listed: (id: string) => boolean,
  first: string | null,
  aliases: Aliases,
  open: boolean,
): string | null {
  if (selectedId === null) return first;
  if (listed(selectedId)) return selectedId;
  const moved = resolveAlias(aliases, selectedId);
  if (listed(moved)) return moved;
  return open ? selectedId : first;
}

// The list without the rows of old ids: their sessions are listed under the
// new ones.
export function withoutMoved(list: readonly SessionSummaryRow[], aliases: Aliases): readonly SessionSummaryRow[] {
  if (aliases.size === 0 || !list.some((s) => aliases.has(s.id))) return list;
  return list.filter((s) => !aliases.has(s.id));
}
