// Loading the cached snapshot at the start of a scan. It is asked for beside
// the listing of sources, not after it, and in three calls at once: a first
// screenful of the newest summaries (small, so it comes back at once), the
// rest of the summaries, and the source states (which only the scan's plan
// needs). The summaries are handed on as soon as they arrive while
// the listing is still under way, so the list is drawn before the listing
// has said which sources are still there (the scan's plan narrows it after)
// and before a large snapshot has been read whole.
import { markMilestone } from '../milestones';
import type { SessionSummaryRow } from '../model/session';
import type { CacheSnapshot, LogFile } from './records';

export type SnapshotInvoke = <T>(command: 'list_log_files' | 'load_cache_snapshot', args?: Record<string, unknown>) => Promise<T>;

// Summaries in the first part: more than any window shows.
export const FIRST_PART = 200;

export interface ScanInputs {
  listed: LogFile[];
  snapshot: CacheSnapshot;
}

// The parts as one snapshot. A session written between the reads can be in
// both summary parts; it is kept once, where the first part has it.
export function joinParts(first: CacheSnapshot, rest: CacheSnapshot, sources: CacheSnapshot): CacheSnapshot {
  const seen = new Set(first.summaries.map((s) => s.id));
  return { summaries: [...first.summaries, ...rest.summaries.filter((s) => !seen.has(s.id))], sources: sources.sources };
}

// Both lists, fetched at once. `onCached` runs with the cached summaries
// known so far (the first part, then all of them) while the listing has not
// come back; a failure of any call rejects.
export async function loadScanInputs(
  invoke: SnapshotInvoke,
  onCached: (summaries: readonly SessionSummaryRow[]) => void,
): Promise<ScanInputs> {
  let listingDone = false;
  const listing = invoke<LogFile[]>('list_log_files').finally(() => {
    listingDone = true;
    markMilestone('listing-received');
  });
  let allShown = false;
  const first = invoke<CacheSnapshot>('load_cache_snapshot', { limit: FIRST_PART, sources: false }).then((part) => {
    markMilestone('snapshot-first-part');
    if (!listingDone && !allShown) onCached(part.summaries);
    return part;
  });
  const rest = invoke<CacheSnapshot>('load_cache_snapshot', { offset: FIRST_PART, sources: false });
  const sources = invoke<CacheSnapshot>('load_cache_snapshot', { limit: 0 });
  const summaries = Promise.all([first, rest]).then(([a, b]) => {
    allShown = true;
    const joined = joinParts(a, b, { summaries: [], sources: [] });
    markMilestone('snapshot-received');
    if (!listingDone) onCached(joined.summaries);
    return joined;
  });
  const whole = Promise.all([summaries, sources]).then(([s, states]) => ({ summaries: s.summaries, sources: states.sources }));
  // No failure may go unobserved while another call is awaited.
  for (const call of [listing, first, rest, sources, summaries, whole]) call.catch(() => undefined);
  return { listed: await listing, snapshot: await whole };
}
