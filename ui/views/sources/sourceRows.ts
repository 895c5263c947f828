// The Sources view's rows, one per agent in the registry's order: what the
// core says of its places, what the scan's figures say of its files, and the
// kept copies among the listed sessions. Pure, so the view only draws.
import { AGENT_REGISTRY, type AgentEntry } from '../../model/agents';
import type { SessionSummaryRow } from '../../model/session';
import type { AgentSourceFigures, SourceFailure, SourceFigures } from '../../scan/failures';
import type { SourcePlace } from '../../state/records';
import { failureKind, type FailureKind } from './failureKinds';

export interface FailureRow extends SourceFailure {
  kind: FailureKind;
}

export interface AgentSourceRow {
  agent: AgentEntry;
  places: readonly SourcePlace[];
  found: number;
  read: number;
  cached: number;
  kept: number;
  skippedLines: number;
  failed: number;
  // The failures the state keeps, at most `failed` of them.
  failures: readonly FailureRow[];
  // Anything of the agent on this machine: a place, a file or a kept copy.
  present: boolean;
}

// A summary's date of removal from disk, when the cache kept it after its
// source went; the member is the core's and checked like any other.
export function removedAt(summary: SessionSummaryRow): string | null {
  const value = (summary as { removedAt?: unknown }).removedAt;
  return typeof value === 'string' && value !== '' ? value : null;
}

export function keptCopiesByAgent(sessions: readonly SessionSummaryRow[]): Map<string, number> {
  const kept = new Map<string, number>();
  for (const summary of sessions) {
    if (removedAt(summary) !== null) kept.set(summary.agent, (kept.get(summary.agent) ?? 0) + 1);
  }
  return kept;
}

const NO_FIGURES: AgentSourceFigures = { found: 0, read: 0, cached: 0, failed: 0, failures: [], skippedLines: 0 };

export function agentSourceRows(
  places: readonly SourcePlace[],
  figures: SourceFigures,
  kept: ReadonlyMap<string, number>,
): AgentSourceRow[] {
  const placesOf = new Map<string, SourcePlace[]>();
  for (const place of places) {
    const list = placesOf.get(place.agent);
    if (list) list.push(place);
    else placesOf.set(place.agent, [place]);
  }
  return AGENT_REGISTRY.map((agent) => {
    const own = placesOf.get(agent.id) ?? [];
    const f = figures.byAgent.get(agent.id) ?? NO_FIGURES;
    const keptCount = kept.get(agent.id) ?? 0;
    return {
      agent,
      places: own,
      found: f.found,
      read: f.read,
      cached: f.cached,
      kept: keptCount,
      skippedLines: f.skippedLines,
      failed: f.failed,
      // By path, so the list does not follow the order the scan's lanes finished in.
      failures: f.failures.map((failure) => ({ ...failure, kind: failureKind(failure) })).sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0)),
      present: f.found > 0 || f.failed > 0 || keptCount > 0 || own.some((place) => place.found),
    };
  });
}
