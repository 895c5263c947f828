// Pure decisions of the scan: which listed sources must be parsed again, which
// cached summaries may be shown meanwhile, and how fresh summaries merge in.
import { PARSER_VERSION, type SessionSummaryRow } from '../model/session';
import type { LogFile, SourceStateRow } from './records';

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
  return {
    dirty,
    visible: visible.length === summaries.length ? summaries : visible,
    keepSourceKeys: listed.map((file) => file.path),
  };
}

// Newest first by `updatedAt` compared as text. The sort is stable, so equal
// times keep their order; the list is nearly sorted already, which the
// engine's merge sort handles in about one pass.
export function mergeSessions(
  list: readonly SessionSummaryRow[],
  fresh: readonly SessionSummaryRow[],
): readonly SessionSummaryRow[] {
  if (fresh.length === 0) return list;
  const byId = new Map<string, SessionSummaryRow>();
  for (const summary of fresh) byId.set(summary.id, summary);
  const present = new Set<string>();
  const merged = list.map((summary) => {
    present.add(summary.id);
    return byId.get(summary.id) ?? summary;
  });
  for (const [id, summary] of byId) if (!present.has(id)) merged.push(summary);
  merged.sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
  return merged;
}
