// The session list narrowed from the Insights view: to the sessions active on
// one local day, or to one project. (Agents use the list's own agent filter.)
import type { SessionSummaryRow } from '../model/session';
import { localDay } from './figures';

export interface ListFilter {
  day?: string;
  project?: string;
}

function dayOf(timestamp: string): string | null {
  const ms = Date.parse(timestamp);
  return Number.isFinite(ms) ? localDay(new Date(ms)) : null;
}

// A session counts for a day when the day lies between its first and its
// last activity, both taken as local days.
export function applyListFilter<T extends Pick<SessionSummaryRow, 'startedAt' | 'updatedAt' | 'project'>>(
  sessions: readonly T[],
  filter: ListFilter,
): readonly T[] {
  if (filter.day === undefined && filter.project === undefined) return sessions;
  return sessions.filter((s) => {
    if (filter.project !== undefined && s.project !== filter.project) return false;
    if (filter.day !== undefined) {
      const first = dayOf(s.startedAt) ?? dayOf(s.updatedAt);
      const last = dayOf(s.updatedAt) ?? first;
      if (first === null || last === null) return false;
      if (filter.day < (first < last ? first : last) || filter.day > (first < last ? last : first)) return false;
    }
    return true;
  });
}

// A day or project picked in the Insights view replaces that part of the
// narrowing; null lifts it; what was not named stays.
export function withPick(filter: ListFilter, pick: { day?: string | null; project?: string | null }): ListFilter {
  const next: ListFilter = { ...filter };
  if (pick.day !== undefined) {
    if (pick.day === null) delete next.day;
    else next.day = pick.day;
  }
  if (pick.project !== undefined) {
    if (pick.project === null) delete next.project;
    else next.project = pick.project;
  }
  return next;
}
