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

// What the cache holds of the listed sources, per agent and in all, as the
// scan notice and the Sources view show it. The figures describe the whole
// cache, not only the sources the last scan re-read: a later scan that
// re-reads nothing still counts the lines skipped when each source was read.
export interface AgentSourceFigures {
  // Listed now.
  found: number;
  // Read without failing by the last scan (and the changes followed since).
  read: number;
  // With the cache's rows for their current stamp.
  cached: number;
  // Failed when last read (their failures, at most the state's kept ones).
  failed: number;
  failures: readonly SourceFailure[];
  // Lines the parsers skipped in the cached sources.
  skippedLines: number;
}

export interface SourceFigures {
  failedSources: number;
  skippedLines: number;
  // By agent id, for the agents with a listed source.
  byAgent: ReadonlyMap<string, AgentSourceFigures>;
}

export const NO_SOURCE_FIGURES: SourceFigures = { failedSources: 0, skippedLines: 0, byAgent: new Map() };

// What the cache holds of one source: its stamp's rows and the lines skipped.
export interface CachedSourceState {
  ok: boolean;
  skippedLines: number;
}

export interface FigureInputs {
  // Every listed source with the cache's state of it (null when uncached).
  known: ReadonlyMap<string, CachedSourceState | null>;
  agentOf: ReadonlyMap<string, string>;
  failed: ReadonlyMap<string, SourceFailure>;
  // The failures the state keeps (see keptFailures).
  kept: ScanFailures;
  // Sources read without failing, by agent.
  read: ReadonlyMap<string, number>;
}

// One pass over the listed sources. A failed source keeps its older rows in
// the cache, but they are not what is on disk now: it counts as failed only.
export function sourceFigures(inputs: FigureInputs): SourceFigures {
  const byAgent = new Map<string, AgentSourceFigures & { failures: SourceFailure[] }>();
  const figuresOf = (agent: string) => {
    let figures = byAgent.get(agent);
    if (!figures) {
      figures = { found: 0, read: inputs.read.get(agent) ?? 0, cached: 0, failed: 0, failures: [], skippedLines: 0 };
      byAgent.set(agent, figures);
    }
    return figures;
  };
  let failedSources = 0;
  let skippedLines = 0;
  for (const [path, state] of inputs.known) {
    const figures = figuresOf(inputs.agentOf.get(path) ?? '');
    figures.found += 1;
    if (inputs.failed.has(path)) {
      figures.failed += 1;
      failedSources += 1;
    } else if (state) {
      figures.cached += 1;
      if (state.ok) {
        figures.skippedLines += state.skippedLines;
        skippedLines += state.skippedLines;
      }
    }
  }
  for (const failure of inputs.kept.first) {
    if (inputs.known.has(failure.path)) byAgent.get(inputs.agentOf.get(failure.path) ?? '')?.failures.push(failure);
  }
  return { failedSources, skippedLines, byAgent };
}
