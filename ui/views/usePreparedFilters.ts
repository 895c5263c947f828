// Builds each agent filter's rows ahead of the click, one filter per idle
// moment of the page, and starts over when the list changes. Not while a
// scan is changing the list: every step of it would build them all again
// only to drop them at the next (a click then builds its one filter).
import { useEffect } from 'react';
import type { AgentFilter, BrowseIndex } from './browse';

type IdleHandle = { cancel(): void };

function whenIdle(run: () => void): IdleHandle {
  if (typeof window !== 'undefined' && typeof window.requestIdleCallback === 'function') {
    const id = window.requestIdleCallback(run, { timeout: 2_000 });
    return { cancel: () => window.cancelIdleCallback(id) };
  }
  const id = setTimeout(run, 50);
  return { cancel: () => clearTimeout(id) };
}

export function usePreparedFilters(index: BrowseIndex, filters: readonly AgentFilter[], listSettled = true): void {
  useEffect(() => {
    if (!listSettled) return;
    const waiting = ['all' as AgentFilter, ...filters].filter((f) => !index.ready(f));
    let handle: IdleHandle | null = null;
    const next = () => {
      const filter = waiting.shift();
      if (filter === undefined) return;
      index.view(filter);
      handle = whenIdle(next);
    };
    handle = whenIdle(next);
    return () => handle?.cancel();
  }, [index, filters, listSettled]);
}
