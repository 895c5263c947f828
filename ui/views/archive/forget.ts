// Forgetting sessions: the core removes them with their kept copies, the
// view moves off a forgotten open session to its neighbour, and the list is
// read again as after a scan.
import { useCallback, useState } from 'react';
import { errorText } from '../../bridge';
import type { SessionSummaryRow } from '../../model/session';
import type { ForgetResult } from '../../state/records';

// The session to show once `forgotten` are gone: the open one if it stays,
// else the next one below it in the list, else the one above, else none.
export function neighbourAfter(list: readonly SessionSummaryRow[], forgotten: ReadonlySet<string>, selectedId: string | null): string | null {
  if (selectedId === null || !forgotten.has(selectedId)) return selectedId;
  const at = list.findIndex((s) => s.id === selectedId);
  if (at < 0) return list.find((s) => !forgotten.has(s.id))?.id ?? null;
  for (let i = at + 1; i < list.length; i++) if (!forgotten.has(list[i].id)) return list[i].id;
  for (let i = at - 1; i >= 0; i--) if (!forgotten.has(list[i].id)) return list[i].id;
  return null;
}

export interface ForgetHost {
  forgetSessions(ids: string[]): Promise<ForgetResult>;
  // The list as drawn, the open session and how to open another.
  list(): readonly SessionSummaryRow[];
  selectedId(): string | null;
  select(id: string | null): void;
  // Reads the list again from the cache.
  refresh(): Promise<void>;
}

// After sessions were forgotten (here or in the preferences): off the open
// one if it went, then the list from the cache.
export function afterForgetting(host: ForgetHost, forgotten: ReadonlySet<string>): Promise<void> {
  const next = neighbourAfter(host.list(), forgotten, host.selectedId());
  if (next !== host.selectedId()) host.select(next);
  return host.refresh();
}

// "Forget this session": asked, confirmed, done; a failure is kept to show.
export function useForgetSession(host: ForgetHost) {
  const [asking, setAsking] = useState<SessionSummaryRow | null>(null);
  const [error, setError] = useState<string | null>(null);
  const ask = useCallback((summary: SessionSummaryRow) => {
    setError(null);
    setAsking(summary);
  }, []);
  const cancel = useCallback(() => setAsking(null), []);
  const confirm = useCallback(async () => {
    const summary = asking;
    setAsking(null);
    if (!summary) return;
    try {
      await host.forgetSessions([summary.id]);
    } catch (failure) {
      setError(errorText(failure));
      return;
    }
    await afterForgetting(host, new Set([summary.id]));
  }, [asking, host]);
  return { asking, error, ask, cancel, confirm, dismissError: () => setError(null) };
}
