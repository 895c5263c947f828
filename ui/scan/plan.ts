// Pure decisions of the scan: which listed sources must be parsed again, which
// cached summaries may be shown meanwhile, and how fresh summaries merge in.
import { PARSER_VERSION, type SessionSummaryRow } from '../model/session';
import type { LogFile, SourceStateRow } from '../state/records';

export interface SyncPlan {
  // Listed sources to parse, in listing order.
  dirty: LogFile[];
  // Cached summaries of sources still listed, in snapshot order.
  visible: readonly SessionSummaryRow[];
  // Every listed path, in listing order: what the prune keeps.
  keepSourceKeys: string[];
}

export function summarySourceKey(summary: SessionSummaryRow): string {
  return summary.sourceKey || summary.filePath;
}

export function planSync(
  listed: readonly LogFile[],
  summaries: readonly SessionSummaryRow[],
  sources: readonly SourceStateRow[],
  parserVersion: number = PARSER_VERSION,
): SyncPlan {
  const states = new Map<string, SourceStateRow>();
  for (const state of sources) states.set(state.sourceKey, state);
  const listedPaths = new Set<string>();
  const dirty: LogFile[] = [];
  for (const file of listed) {
    listedPaths.add(file.path);
    const state = states.get(file.path);
    const upToDate = state !== undefined && state.sourceStamp === file.stamp && state.parserVersion === parserVersion;
    if (!upToDate) dirty.push(file);
  }
  // Every summary still listed (the usual start) keeps the very list, so the
  // list already drawn from the snapshot is not drawn again.
  const visible = summaries.filter((summary) => listedPaths.has(summarySourceKey(summary)));
  const marked = withRemovalMarks(visible, listed);
  return {
    dirty,
    visible: marked === visible && visible.length === summaries.length ? summaries : marked,
    keepSourceKeys: listed.map((file) => file.path),
  };
}

// A listed source the listing found gone (read from its kept copy) marks its
// session removed from the day it was found gone, before the cache says so
// at its next snapshot; one found again loses the mark. The same list when
// nothing changes.
export function withRemovalMarks(
  visible: readonly SessionSummaryRow[],
  listed: readonly LogFile[],
): readonly SessionSummaryRow[] {
  const keptSince = new Map<string, string | undefined>();
  for (const file of listed) if (file.kept) keptSince.set(file.path, file.missingSince);
  let out: SessionSummaryRow[] | null = null;
  visible.forEach((summary, i) => {
    const key = summarySourceKey(summary);
    const gone = keptSince.has(key);
    const since = keptSince.get(key);
    let next = summary;
    if (gone && summary.removedAt === undefined && since !== undefined) next = { ...summary, removedAt: since };
    if (!gone && summary.removedAt !== undefined) {
      const { removedAt: _back, ...present } = summary;
      next = present;
    }
    if (next !== summary) {
      out ??= visible.slice();
      out[i] = next;
    }
  });
  return out ?? visible;
}

// Newest first by `updatedAt` compared as text, as a stable sort of the
// list with the fresh summaries put in place of their ids and the new ones
// appended (so equal times keep that order). The list is sorted already, so
// only the fresh summaries are sorted and then merged into the untouched
// rows in one pass: a scan's step costs a walk of the list, not a sort of it.
export function mergeSessions(
  list: readonly SessionSummaryRow[],
  fresh: readonly SessionSummaryRow[],
): readonly SessionSummaryRow[] {
  if (fresh.length === 0) return list;
  const byId = new Map<string, SessionSummaryRow>();
  for (const summary of fresh) byId.set(summary.id, summary);
  const appended = new Map(byId);
  // The untouched rows with their places, and the fresh ones with theirs
  // (a replaced row's place, or past the end for a new one).
  const kept: SessionSummaryRow[] = [];
  const keptAt: number[] = [];
  const moved: { summary: SessionSummaryRow; at: number }[] = [];
  for (let i = 0; i < list.length; i++) {
    const summary = list[i];
    const replacement = byId.get(summary.id);
    if (replacement === undefined) {
      kept.push(summary);
      keptAt.push(i);
    } else {
      moved.push({ summary: replacement, at: i });
      appended.delete(summary.id);
    }
  }
  let at = list.length;
  for (const summary of appended.values()) moved.push({ summary, at: at++ });
  const before = (a: SessionSummaryRow, aAt: number, b: SessionSummaryRow, bAt: number) =>
    a.updatedAt > b.updatedAt || (a.updatedAt === b.updatedAt && aAt < bAt);
  for (let i = 1; i < kept.length; i++) {
    // An unsorted list (never the scan's) is sorted whole.
    if (kept[i - 1].updatedAt < kept[i].updatedAt) return sortWhole(list, byId);
  }
  moved.sort((a, b) => (before(a.summary, a.at, b.summary, b.at) ? -1 : 1));
  const merged: SessionSummaryRow[] = new Array(kept.length + moved.length);
  let k = 0;
  let m = 0;
  for (let out = 0; out < merged.length; out++) {
    if (m >= moved.length || (k < kept.length && before(kept[k], keptAt[k], moved[m].summary, moved[m].at))) merged[out] = kept[k++];
    else merged[out] = moved[m++].summary;
  }
  return merged;
}

function sortWhole(list: readonly SessionSummaryRow[], byId: ReadonlyMap<string, SessionSummaryRow>): SessionSummaryRow[] {
  const present = new Set<string>();
  const merged = list.map((summary) => {
    present.add(summary.id);
    return byId.get(summary.id) ?? summary;
  });
  for (const [id, summary] of byId) if (!present.has(id)) merged.push(summary);
  merged.sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
  return merged;
}
