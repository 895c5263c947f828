// Why sources failed in the last scan: each failed source's path, the step
// that failed and the core's own words, kept where a view can read them.
// Bounded, since a home may hold thousands of unreadable files: the first
// `SCAN_FAILURES_KEPT` and a count of all.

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

export interface FailureCollector {
  add(failure: SourceFailure): void;
  readonly count: number;
  // Every path this run handled, failed or not, replaces what `earlier`
  // knew of it: used when only some sources were parsed again.
  mergedInto(earlier: ScanFailures, handled: ReadonlySet<string>): ScanFailures;
  result(): ScanFailures;
}

// Collects one run's failures: the first ones kept, all counted.
export function createFailureCollector(kept: number = SCAN_FAILURES_KEPT): FailureCollector {
  const first: SourceFailure[] = [];
  let count = 0;
  return {
    add(failure: SourceFailure): void {
      count += 1;
      if (first.length < kept) first.push(failure);
    },
    get count(): number {
      return count;
    },
    mergedInto(earlier: ScanFailures, handled: ReadonlySet<string>): ScanFailures {
      const still = earlier.first.filter((failure) => !handled.has(failure.path));
      const dropped = earlier.first.length - still.length;
      const merged = [...still, ...first].slice(0, kept);
      return { first: merged, count: Math.max(still.length, earlier.count - dropped) + count };
    },
    result(): ScanFailures {
      return count === 0 ? NO_SCAN_FAILURES : { first: [...first], count };
    },
  };
}
