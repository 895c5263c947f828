// Loading the cached snapshot at the start of a scan. It is asked for beside
// the listing of sources, not after it, and the cached summaries are handed
// on as soon as they arrive, so the list can be drawn before the listing has
// said which sources are still there (the scan's plan narrows it after).
import type { SessionSummaryRow } from '../model/session';
import type { CacheSnapshot, LogFile } from './records';

export type SnapshotInvoke = <T>(command: 'list_log_files' | 'load_cache_snapshot', args?: Record<string, unknown>) => Promise<T>;

export interface ScanInputs {
  listed: LogFile[];
  snapshot: CacheSnapshot;
}

// Both lists, fetched at once. `onCached` runs once with the snapshot's
// summaries when the snapshot comes first; a failure of either call rejects.
export async function loadScanInputs(
  invoke: SnapshotInvoke,
  onCached: (summaries: readonly SessionSummaryRow[]) => void,
): Promise<ScanInputs> {
  let listingDone = false;
  const listing = invoke<LogFile[]>('list_log_files').finally(() => {
    listingDone = true;
  });
  const snapshot = invoke<CacheSnapshot>('load_cache_snapshot').then((answer) => {
    if (!listingDone) onCached(answer.summaries);
    return answer;
  });
  // Neither failure may go unobserved while the other is awaited.
  listing.catch(() => undefined);
  snapshot.catch(() => undefined);
  return { listed: await listing, snapshot: await snapshot };
}
