// Why sources failed in the last scan: each failed source's path, the step
// that failed and the core's own words, kept where a view can read them.
// The state holds a bounded part, since a home may hold thousands of
// unreadable files: the first `SCAN_FAILURES_KEPT` and a count of all.

// "read", "parse" or "store" as the core says; "scan" when the whole group's
// request failed and the reason is the request's.
export type FailedStage = 'read' | 'parse' | 'store' | 'scan';

export interface SourceFailure {
  path: string;
  stage: FailedStage;
  error: string;
}

export interface ScanFailures {
  // In the order the sources finished; at most SCAN_FAILURES_KEPT.
  first: readonly SourceFailure[];
  // Every failed source, kept or not.
  count: number;
}

export const SCAN_FAILURES_KEPT = 1000;

export const NO_SCAN_FAILURES: ScanFailures = { first: [], count: 0 };

const STAGES: ReadonlySet<string> = new Set(['read', 'parse', 'store', 'scan']);

// The reason in a failed outcome of `index_sources` for the source at `path`.
// The core's members are checked, never trusted: what is missing or of the
// wrong kind is said as such, and the path is the one the page asked for.
export function failureOf(path: string, value: Record<string, unknown>): SourceFailure {
  const stage = typeof value.stage === 'string' && STAGES.has(value.stage) ? (value.stage as FailedStage) : 'scan';
  const error = typeof value.error === 'string' && value.error !== '' ? value.error : 'the core gave no reason';
  return { path, stage, error };
}

// What the state shows of the failed sources by path, in the order they failed.
export function keptFailures(failed: ReadonlyMap<string, SourceFailure>, kept: number = SCAN_FAILURES_KEPT): ScanFailures {
  if (failed.size === 0) return NO_SCAN_FAILURES;
  const first: SourceFailure[] = [];
  for (const failure of failed.values()) {
    if (first.length >= kept) break;
    first.push(failure);
  }
  return { first, count: failed.size };
}
