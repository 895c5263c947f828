// Loading the cached snapshot at the start of a scan. It is asked for beside
// the listing of sources, not after it, and in two parts: a first screenful
// of the newest summaries (small, so it comes back at once), and the rest
// with the source states. Each part is handed on as soon as it arrives while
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

// The two parts as one snapshot. A session written between the two reads
// can be in both; it is kept once, where the first part has it.
export function joinParts(first: CacheSnapshot, rest: CacheSnapshot): CacheSnapshot {
  const seen = new Set(first.summaries.map((s) => s.id));
  return { summaries: [...first.summaries, ...rest.summaries.filter((s) => !seen.has(s.id))], sources: rest.sources };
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
  let wholeDone = false;
  const first = invoke<CacheSnapshot>('load_cache_snapshot', { limit: FIRST_PART, sources: false }).then((part) => {
    markMilestone('snapshot-first-part');
    if (!listingDone && !wholeDone) onCached(part.summaries);
    return part;
  });
  const rest = invoke<CacheSnapshot>('load_cache_snapshot', { offset: FIRST_PART });
  const whole = Promise.all([first, rest]).then(([a, b]) => {
    wholeDone = true;
    const joined = joinParts(a, b);
    markMilestone('snapshot-received');
    if (!listingDone) onCached(joined.summaries);
    return joined;
  });
  // No failure may go unobserved while another call is awaited.
  for (const call of [listing, first, rest, whole]) call.catch(() => undefined);
  return { listed: await listing, snapshot: await whole };
}
