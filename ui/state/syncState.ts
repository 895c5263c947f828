// The page's state of the archive as the views see it: the session list,
// the scan's status and the sessions opened. The scan and the controller
// write it; the views only read it.
import type { Session, SessionSummaryRow } from '../model/session';
import { NO_SCAN_FAILURES, NO_SOURCE_FIGURES, type ScanFailures, type SourceFigures } from '../scan/failures';

export type ScanStatus =
  | { kind: 'scanning'; done: number; total: number }
  // The two figures are the whole cache's (see SourceFigures), not only
  // those of the sources this scan read.
  | { kind: 'done'; sessions: number; files: number; failedSources: number; skippedLines: number }
  | { kind: 'error'; error: string };

export interface SyncState {
  // Agents with a listed source or a cached summary; null until the first
  // scan has both lists.
  detectedAgents: ReadonlySet<string> | null;
  // At most one summary per source, newest first.
  sessions: readonly SessionSummaryRow[];
  // False until the first scan has the cached list (or has ended without it):
  // an empty list means "still loading" before, "no sessions" after.
  listReady: boolean;
  selectedId: string | null;
  scanStatus: ScanStatus | null;
  scanNoticeDismissed: boolean;
  // Fully parsed sessions by id, in the order they were stored, oldest first.
  recentSessions: ReadonlyMap<string, Session>;
  loadingId: string | null;
  loadError: string | null;
  // The message a search hit asked the conversation to scroll to.
  jumpTarget: string | null;
  // Grows whenever changes followed live have been stored in the cache, so
  // that open search results can say the index changed under them.
  indexRevision: number;
  // Why the sources that failed in the last scan (and in changes followed
  // live since) failed: path, step and reason, bounded.
  scanFailures: ScanFailures;
  // What the cache holds of the listed sources, per agent: the Sources view
  // and the scan notice's figures.
  sourceFigures: SourceFigures;
}

export function initialSyncState(): SyncState {
  return {
    detectedAgents: null,
    sessions: [],
    listReady: false,
    selectedId: null,
    scanStatus: null,
    scanNoticeDismissed: false,
    recentSessions: new Map(),
    loadingId: null,
    loadError: null,
    jumpTarget: null,
    indexRevision: 0,
    scanFailures: NO_SCAN_FAILURES,
    sourceFigures: NO_SOURCE_FIGURES,
  };
}
