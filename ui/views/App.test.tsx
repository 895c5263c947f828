// @vitest-environment jsdom
// The main view's own rendering, in real React scheduling (no act), so the
// commits the user could see in between are seen here too.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import type { SessionSummaryRow } from '../model/session';
import type { SyncController } from '../sync/controller';
import { initialSyncState, type SyncState } from '../state/syncState';
import type { ScanProgress } from '../scan/progress';
import { createStore } from '../state/store';
import { idleOperations } from '../operations';
import { App } from './App';
import { installFakeLayout, type FakeLayout } from './virtual/fakeLayout';

// jsdom lays nothing out: the virtual list gets a viewport and row heights.
let layout: FakeLayout;
beforeAll(() => {
  layout = installFakeLayout({ viewport: 600, rowHeight: (row) => (row.querySelector('.project-header') ? 37 : 62) });
});
afterAll(() => layout.restore());

function summary(i: number): SessionSummaryRow {
  const at = new Date(Date.UTC(2025, 0, 1) - i * 60_000).toISOString();
  return {
    sourceKey: `/logs/${i}.jsonl`, id: `claude-code:/logs/${i}.jsonl`, agent: 'claude-code', title: `Session ${i}`,
    project: 'ledger', cwd: '/work/ledger', startedAt: at, updatedAt: at, messageCount: 2, userMessageCount: 1,
    codeBlockCount: 0, filePath: `/logs/${i}.jsonl`, sourceStamp: 's', parserVersion: 2,
  };
}

function fakeController() {
  const store = createStore<SyncState>(initialSyncState());
  const controller: SyncController = {
    getState: store.getState,
    subscribe: store.subscribe,
    scanProgress: createStore<ScanProgress | null>(null),
    runScan: async () => undefined,
    scanChanged: async () => undefined,
    runStartupScan: async () => undefined,
    selectSession: () => undefined,
    openSearchHit: () => undefined,
    clearJumpTarget: () => undefined,
    dismissScanNotice: () => undefined,
    setFilterRelaxer: () => undefined,
    getSessionForExport: async () => null,
    live: {
      getState: store.getState,
      whenIdle: async () => undefined,
      knownSources: () => new Map(),
      applyChanges: async () => undefined,
    },
    dispose: () => undefined,
  };
  return { store, controller };
}

let root: Root | null = null;
let host: HTMLElement | null = null;
afterEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  act(() => root?.unmount());
  host?.remove();
  root = null;
  host = null;
});

it('never reports a scan done before the list it found is drawn', async () => {
  const { store, controller } = fakeController();
  host = document.createElement('div');
  document.body.appendChild(host);
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
  root = createRoot(host);
  act(() => root!.render(<App controller={controller} operations={idleOperations} />));
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;

  // Every commit is checked as it lands, before the next task can run.
  const rows = [summary(0), summary(1), summary(2)];
  const drawnWithDone: number[] = [];
  const observer = new MutationObserver(() => {
    if (host!.querySelector('[data-scan-status="done"]')) drawnWithDone.push(host!.querySelectorAll('.session-button').length);
  });
  observer.observe(host, { subtree: true, childList: true, attributes: true, characterData: true });
  store.set({
    ...store.getState(),
    detectedAgents: new Set(['claude-code']),
    sessions: rows,
    selectedId: rows[0].id,
    scanStatus: { kind: 'done', sessions: 3, files: 3, failedSources: 0, skippedLines: 0 },
  });
  for (let i = 0; i < 50 && !host.querySelector('[data-scan-status="done"]'); i++) await new Promise((r) => setTimeout(r, 10));
  await new Promise((r) => setTimeout(r, 50));
  observer.disconnect();

  expect(drawnWithDone.length).toBeGreaterThan(0);
  // Rows drawn in each commit that showed "done": all of them, every time.
  expect(drawnWithDone).toEqual(drawnWithDone.map(() => rows.length));
});
