// Follows the core's watcher: asks the long-polling service "watch_changes"
// again after every answer and hands the changed scopes to the planner while
// the preference "Follow new activity" is on. Off, the answers are dropped,
// which leaves the archive as a scan left it until the next scan. Every
// answer also says whether some folders are polled instead of watched.
import { callService } from '../bridge';
import { createStore, type Store } from '../state/store';

export interface WatchAnswer {
  scopes: string[];
  polling?: boolean;
}

export interface LiveFollow {
  setEnabled(enabled: boolean): void;
  stop(): void;
  // True while the core polls some agent folders for want of file watches.
  readonly polling: Store<boolean>;
}

export interface LiveFollowDeps {
  poll: () => Promise<WatchAnswer>;
  onScopes: (scopes: string[]) => void;
  // Called when following is turned back on: what was missed meanwhile.
  onResumed: () => void;
  retryMs?: number;
}

export const RETRY_MS = 5000;

export function startLiveFollow(deps: LiveFollowDeps, enabled = true): LiveFollow {
  let stopped = false;
  let on = enabled;
  let retry: ReturnType<typeof setTimeout> | null = null;
  const polling = createStore(false);

  const loop = async () => {
    while (!stopped) {
      try {
        const answer = await deps.poll();
        const scopes = Array.isArray(answer?.scopes) ? answer.scopes.filter((s) => typeof s === 'string') : [];
        if (!stopped) polling.set(answer?.polling === true);
        if (!stopped && on && scopes.length > 0) deps.onScopes(scopes);
      } catch {
        // The service is missing or failed: try again a little later.
        await new Promise<void>((resolve) => {
          retry = setTimeout(resolve, deps.retryMs ?? RETRY_MS);
        });
      }
    }
  };
  void loop();

  return {
    polling,
    setEnabled(next) {
      if (next && !on && !stopped) deps.onResumed();
      on = next;
    },
    stop() {
      stopped = true;
      if (retry !== null) clearTimeout(retry);
    },
  };
}

export function pollWatchService(): Promise<WatchAnswer> {
  return callService<WatchAnswer>('watch_changes');
}
