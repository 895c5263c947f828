// @vitest-environment jsdom
// The chips' rows are built one per idle moment once the list has settled,
// and not while a scan keeps replacing the list.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AgentFilter, BrowseIndex, BrowseView } from './browse';
import { usePreparedFilters } from './usePreparedFilters';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLElement | null = null;
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = host = null;
  vi.useRealTimers();
});

// An index that records which filters it built.
function recordingIndex(readyAlready: AgentFilter[] = []): BrowseIndex & { built: AgentFilter[] } {
  const built: AgentFilter[] = [];
  const ready = new Set<AgentFilter>(readyAlready);
  return {
    built,
    ready: (filter) => ready.has(filter),
    view(filter) {
      built.push(filter);
      ready.add(filter);
      return {} as BrowseView;
    },
  };
}

function Probe({ index, filters, settled }: { index: BrowseIndex; filters: AgentFilter[]; settled: boolean }) {
  usePreparedFilters(index, filters, settled);
  return null;
}

function draw(index: BrowseIndex, filters: AgentFilter[], settled: boolean) {
  if (!host) {
    host = document.createElement('div');
    document.body.appendChild(host);
    root = createRoot(host);
  }
  act(() => root!.render(<Probe index={index} filters={filters} settled={settled} />));
}

const idle = () => act(() => vi.runAllTimers());

describe('prepared filters', () => {
  it('builds every filter not built yet, "all" first, once the list has settled', () => {
    const index = recordingIndex(['codex']);
    draw(index, ['codex', 'gemini', 'pi'], true);
    idle();
    expect(index.built).toEqual(['all', 'gemini', 'pi']);
  });

  it('builds nothing while the list is changing, and all once it settles', () => {
    const index = recordingIndex();
    const filters: AgentFilter[] = ['codex', 'gemini'];
    draw(index, filters, false);
    idle();
    expect(index.built).toEqual([]);
    draw(index, filters, true);
    idle();
    expect(index.built).toEqual(['all', 'codex', 'gemini']);
  });

  it('stops building for a list replaced meanwhile', () => {
    const first = recordingIndex();
    const filters: AgentFilter[] = ['codex', 'gemini'];
    draw(first, filters, true);
    act(() => vi.advanceTimersToNextTimer());
    draw(recordingIndex(), filters, false);
    idle();
    expect(first.built).toEqual(['all']);
  });
});
