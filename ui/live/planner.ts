// The live archive's planner: for the parts of the home that changed, list
// only those parts again, decide with the scan's own planning which sources
// must be parsed (stamp or parser version differ) and which are gone, and
// hand both to the controller. Changes that arrive while a step runs are
// gathered and handled by the next one; nothing runs during a scan.
import type { Invoke } from '../bridge';
import type { LiveSyncHost } from '../sync/controller';
import { planSync, summarySourceKey } from '../scan/plan';
import type { LogFile, SourceStateRow } from '../state/records';
import type { SessionSummaryRow } from '../model/session';
import { coveredByAny } from './scopes';

export interface LiveChanges {
  dirty: LogFile[];
  vanished: string[];
}

// Pure: what the listing of `scopes` means for the sources known in them.
export function planLiveChanges(
  scopes: readonly string[],
  listed: readonly LogFile[],
  summaries: readonly SessionSummaryRow[],
  known: ReadonlyMap<string, SourceStateRow | null>,
): LiveChanges {
  const inScope = summaries.filter((summary) => coveredByAny(scopes, summarySourceKey(summary)));
  const states: SourceStateRow[] = [];
  const vanished = new Set<string>();
  const listedPaths = new Set(listed.map((file) => file.path));
  for (const [key, state] of known) {
    if (!coveredByAny(scopes, key)) continue;
    if (state) states.push(state);
    if (!listedPaths.has(key)) vanished.add(key);
  }
  for (const summary of inScope) {
    const key = summarySourceKey(summary);
    if (!listedPaths.has(key)) vanished.add(key);
  }
  const plan = planSync(listed, inScope, states);
  return { dirty: plan.dirty, vanished: [...vanished] };
}

export interface LivePlanner {
  // Queues the scopes and handles them as soon as nothing else runs.
  apply(scopes: readonly string[]): Promise<void>;
}

export function createLivePlanner(invoke: Invoke, host: LiveSyncHost): LivePlanner {
  const queued = new Set<string>();
  let running: Promise<void> | null = null;

  async function step(scopes: string[]): Promise<void> {
    const listed = await invoke('list_log_files', { within: scopes });
    // The listing may be older than a scan that ran meanwhile; wait for it.
    await host.whenIdle();
    const changes = planLiveChanges(scopes, listed, host.getState().sessions, host.knownSources());
    await host.applyChanges(listed, changes.dirty, changes.vanished);
  }

  async function drain(): Promise<void> {
    while (queued.size > 0) {
      await host.whenIdle();
      const scopes = [...queued];
      queued.clear();
      try {
        await step(scopes);
      } catch {
        // A failed listing changes nothing; the next change or Rescan catches up.
      }
    }
  }

  return {
    apply(scopes) {
      for (const scope of scopes) queued.add(scope);
      running ??= drain().finally(() => {
        running = null;
      });
      return running;
    },
  };
}
