// The figures of the scan notice and the Sources view describe the whole
// cache: the sources that failed and the lines skipped in every cached
// source, at the first scan and at every later one, whatever each re-read.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSyncController, type SyncController } from '../sync/controller';
import { FakeCore } from '../testing/fakeCore';
import { keptFailures, sourceFigures, type SourceFailure } from './failures';

let core: FakeCore;
let controller: SyncController;

beforeEach(() => {
  vi.useFakeTimers();
  core = new FakeCore();
  controller = createSyncController({ invoke: core.invoke, parse: core.parse });
});

afterEach(() => {
  controller.dispose();
  vi.useRealTimers();
});

function figures() {
  const state = controller.getState();
  const byAgent = Object.fromEntries(
    [...state.sourceFigures.byAgent].map(([agent, f]) => [agent, { ...f, failures: f.failures.map((x) => x.path) }]),
  );
  return { status: state.scanStatus, byAgent };
}

describe('the scan figures', () => {
  beforeEach(() => {
    core.addSource('codex', '/h/a.jsonl', 'f:1', { skippedLines: 3 });
    core.addSource('codex', '/h/b.jsonl', 'f:2', { skippedLines: 15 });
    core.addSource('claude-code', '/h/c.jsonl', 'f:3', {});
    core.addSource('claude-code', '/h/d.jsonl', 'f:4', {});
    core.unreadable.add('/h/c.jsonl');
    core.unreadable.add('/h/d.jsonl');
  });

  const steady = {
    codex: { found: 2, cached: 2, failed: 0, failures: [], skippedLines: 18 },
    'claude-code': { found: 2, read: 0, cached: 0, failed: 2, failures: ['/h/c.jsonl', '/h/d.jsonl'], skippedLines: 0 },
  };

  it('are the same at the first scan, at a later one that re-reads only the failed sources, and at a rescan', async () => {
    await controller.runScan(false);
    expect(figures()).toEqual({
      status: { kind: 'done', sessions: 2, files: 4, failedSources: 2, skippedLines: 18 },
      byAgent: { codex: { ...steady.codex, read: 2 }, 'claude-code': steady['claude-code'] },
    });

    await controller.runScan(false);
    // Only the two failed sources were read again.
    expect(core.scanParses()).toHaveLength(2);
    expect(figures()).toEqual({
      status: { kind: 'done', sessions: 2, files: 4, failedSources: 2, skippedLines: 18 },
      byAgent: { codex: { ...steady.codex, read: 0 }, 'claude-code': steady['claude-code'] },
    });

    await controller.runScan(true);
    expect(figures().status).toEqual({ kind: 'done', sessions: 2, files: 4, failedSources: 2, skippedLines: 18 });
  });

  it('follow a source that reads again, one rewritten with fewer bad lines, and one deleted', async () => {
    await controller.runScan(false);
    core.unreadable.delete('/h/c.jsonl');
    core.rewrite('/h/b.jsonl', 'f:5', { skippedLines: 1 });
    core.remove('/h/a.jsonl');
    await controller.runScan(false);
    expect(figures().status).toEqual({ kind: 'done', sessions: 2, files: 3, failedSources: 1, skippedLines: 1 });
    expect(figures().byAgent['claude-code']).toMatchObject({ found: 2, read: 1, cached: 1, failed: 1, failures: ['/h/d.jsonl'] });
  });

  it('are none once every source is gone from disk', async () => {
    await controller.runScan(false);
    for (const path of ['/h/a.jsonl', '/h/b.jsonl', '/h/c.jsonl', '/h/d.jsonl']) core.remove(path);
    await controller.runScan(false);
    expect(controller.getState().sourceFigures).toEqual({ failedSources: 0, skippedLines: 0, byAgent: new Map() });
  });
});

describe('sourceFigures', () => {
  const failure = (path: string): SourceFailure => ({ path, stage: 'read', error: `cannot read ${path}` });

  it("counts a failed source with older rows as failed only, not its old rows' skipped lines", () => {
    const failed = new Map([['/h/old.jsonl', failure('/h/old.jsonl')]]);
    const result = sourceFigures({
      known: new Map([
        ['/h/old.jsonl', { ok: true, skippedLines: 9 }],
        ['/h/new.jsonl', null],
        ['/h/good.jsonl', { ok: true, skippedLines: 2 }],
      ]),
      agentOf: new Map([
        ['/h/old.jsonl', 'codex'],
        ['/h/new.jsonl', 'codex'],
        ['/h/good.jsonl', 'codex'],
      ]),
      failed,
      kept: keptFailures(failed),
      read: new Map([['codex', 1]]),
    });
    expect(result.failedSources).toBe(1);
    expect(result.skippedLines).toBe(2);
    expect(result.byAgent.get('codex')).toEqual({ found: 3, read: 1, cached: 1, failed: 1, failures: [failure('/h/old.jsonl')], skippedLines: 2 });
  });

  it('leaves out failures of sources no longer listed', () => {
    const failed = new Map([['/h/gone.jsonl', failure('/h/gone.jsonl')]]);
    const result = sourceFigures({ known: new Map(), agentOf: new Map([['/h/gone.jsonl', 'codex']]), failed, kept: keptFailures(failed), read: new Map() });
    expect(result).toEqual({ failedSources: 0, skippedLines: 0, byAgent: new Map() });
  });
});
