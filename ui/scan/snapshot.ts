// Loading the cached snapshot at the start of a scan. It is asked for beside
// the listing of sources, not after it, and in several calls at once: a
// first screenful of the newest summaries (small, so it comes back at once),
// the rest of the summaries in parts (the bridge carries a few answers at
// once faster than one large one), and the source states (which only the
// scan's plan needs). The summaries are handed on as soon as they arrive while
// the listing is still under way, so the list is drawn before the listing
// has said which sources are still there (the scan's plan narrows it after)
// and before a large snapshot has been read whole.
import { markMilestone } from '../milestones';
import type { SessionSummaryRow } from '../model/session';
import type { CommandArgs, Invoke } from '../bridge';
import type { CacheSnapshot, LogFile } from '../state/records';
import { rowsFromColumns } from './snapshotColumns';

type SnapshotArgs = CommandArgs<'load_cache_snapshot'>;

// Summaries in the first part: more than any window shows.
export const FIRST_PART = 200;
// The rest comes in this many parts of this size, and a last part with
// whatever lies beyond them.
export const REST_PARTS = 4;
export const REST_PART_SIZE = 5_000;

export const FIRST_PART_ARGS: Readonly<SnapshotArgs> = { limit: FIRST_PART, sources: false, layout: 'columns' };
// The source states alone.
export const SOURCES_ARGS: Readonly<SnapshotArgs> = { limit: 0, layout: 'columns' };

// The arguments of every summary part after the first, in list order.
export function restParts(): SnapshotArgs[] {
  const parts: SnapshotArgs[] = [];
  for (let k = 0; k < REST_PARTS; k++) parts.push({ offset: FIRST_PART + k * REST_PART_SIZE, limit: REST_PART_SIZE, sources: false, layout: 'columns' });
  parts.push({ offset: FIRST_PART + REST_PARTS * REST_PART_SIZE, sources: false, layout: 'columns' });
  return parts;
}

export interface ScanInputs {
  listed: LogFile[];
  snapshot: CacheSnapshot;
}

// The summary parts, in order, as one list. A session written between the
// reads can be in two parts; it is kept once, where it came first.
export function joinParts(parts: readonly CacheSnapshot[]): SessionSummaryRow[] {
  const seen = new Set<string>();
  const joined: SessionSummaryRow[] = [];
  for (const part of parts) {
    for (const summary of part.summaries) {
      if (seen.has(summary.id)) continue;
      seen.add(summary.id);
      joined.push(summary);
    }
  }
  return joined;
}

// The calls of one scan's start, asked for and not yet read.
interface ScanCalls {
  invoke: Invoke;
  listing: Promise<LogFile[]>;
  listingDone: () => boolean;
  first: Promise<CacheSnapshot>;
}

// The listing and the first screenful, asked for first.
function askFirstCalls(invoke: Invoke): ScanCalls {
  markMilestone('snapshot-asked');
  let listingDone = false;
  const listing = invoke('list_log_files', {}).finally(() => {
    listingDone = true;
    markMilestone('listing-received');
  });
  const first = part(invoke, FIRST_PART_ARGS).then((answer) => {
    markMilestone('snapshot-first-part');
    return answer;
  });
  // No failure may go unobserved while another call is awaited.
  for (const call of [listing, first]) call.catch(() => undefined);
  return { invoke, listing, listingDone: () => listingDone, first };
}

// Every part comes in columns: a fraction of the records' size on the
// bridge and in JSON.parse.
function part(invoke: Invoke, args: Readonly<SnapshotArgs>): Promise<CacheSnapshot> {
  return invoke('load_cache_snapshot', { ...args }).then(rowsFromColumns);
}

let preloaded: ScanCalls | null = null;

// Asks for the first scan's listing and first screenful while the page is
// still being built, so they are on their way before the first render; the
// next scan through the same `invoke` reads these answers instead of asking
// again. (The rest of the snapshot is asked for when that scan starts: its
// decoding would hold up the first render.)
export function preloadScanInputs(invoke: Invoke): void {
  preloaded = askFirstCalls(invoke);
}

// Both lists, fetched at once (or taken from the preload). `onCached` runs
// with the cached summaries known so far (the first part, then all of them)
// while the listing has not come back; a failure of any call rejects.
export async function loadScanInputs(
  invoke: Invoke,
  onCached: (summaries: readonly SessionSummaryRow[]) => void,
): Promise<ScanInputs> {
  const calls = preloaded?.invoke === invoke ? preloaded : askFirstCalls(invoke);
  preloaded = null;
  const { listing, listingDone } = calls;
  const rest = restParts().map((args) => part(invoke, args));
  const sources = part(invoke, SOURCES_ARGS);
  let allShown = false;
  const first = calls.first.then((answer) => {
    if (!listingDone() && !allShown) onCached(answer.summaries);
    return answer;
  });
  const summaries = Promise.all([first, ...rest]).then((parts) => {
    allShown = true;
    const joined = joinParts(parts);
    markMilestone('snapshot-received');
    if (!listingDone()) onCached(joined);
    return joined;
  });
  const whole = Promise.all([summaries, sources]).then(([all, states]) => ({
    summaries: all,
    sources: states.sources,
    indexPending: states.indexPending,
    ...(states.aliases ? { aliases: states.aliases } : {}),
  }));
  for (const call of [first, ...rest, sources, summaries, whole]) call.catch(() => undefined);
  return { listed: await listing, snapshot: await whole };
}
