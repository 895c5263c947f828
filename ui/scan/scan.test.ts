// The scan's own decisions beyond the sync rules: when the cache may build
// its index at the end, the rescan of changed folders only, and the progress
// it shows. The rules themselves are in ../sync/controller.test.ts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSyncController, type SyncController } from '../sync/controller';
import { cachedSummary, FakeCore } from '../testing/fakeCore';
import { createCoreScanner } from './core';
import type { ScanProgress } from './progress';
import type { ScanSettings } from './scanner';
import { settle } from '../testing/settle';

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

function addSources(count: number, dir = '/h'): void {
  for (let i = 0; i < count; i++) core.addSource('codex', `${dir}/s${i}.jsonl`, `f:${i}:100`, {});
}

describe('building the index once', () => {
  it('into an empty cache: every group asks for it, and the build follows the last group before the scan is done', async () => {
    addSources(40);
    core.holdSends = true;
    const scan = controller.runScan(false);
    await settle();
    core.sends[0].resolve();
    await settle();
    expect(core.callsOf('build_search_index')).toHaveLength(0);
    core.sends[1].resolve();
    await scan;

    const groups = core.callsOf('index_sources');
    expect(groups.map((call) => call.args.indexLater)).toEqual([true, true]);
    const order = core.calls.map((call) => call.command);
    expect(order.lastIndexOf('build_search_index')).toBeGreaterThan(order.lastIndexOf('index_sources'));
    expect(controller.getState().scanStatus).toMatchObject({ kind: 'done', sessions: 40 });
  });

  it('into an empty cache: a build that fails is the scan\'s error, with the rows still listed', async () => {
    addSources(3);
    core.indexError = 'cache task failed: database or disk is full';
    await controller.runScan(false);
    expect(controller.getState().scanStatus).toEqual({ kind: 'error', error: 'cache task failed: database or disk is full' });
    expect(controller.getState().sessions).toHaveLength(3);
  });

  it.each([
    { name: 'a cache with sessions', fill: (c: FakeCore) => c.cache(cachedSummary('codex', '/h/old.jsonl', 'f:0:1')) },
    {
      name: 'a cache with only source states',
      fill: (c: FakeCore) => c.snapshot.sources.push({ sourceKey: '/h/x', sourceStamp: 'f:1:1', parserVersion: 2, ok: true, skippedLines: 0, updatedAt: '0' }),
    },
  ])('into $name: writes are indexed as they go; a build is still asked for, unawaited', async ({ fill }) => {
    fill(core);
    addSources(3);
    await controller.runScan(true);
    expect(core.callsOf('index_sources').map((call) => call.args.indexLater)).toEqual([undefined]);
    expect(core.callsOf('build_search_index')).toHaveLength(1);
  });

  it('with nothing to parse, the build is still asked for (a scan stopped before its end left one)', async () => {
    core.addSource('codex', '/h/a.jsonl', 'f:1:1', {});
    core.cache(cachedSummary('codex', '/h/a.jsonl', 'f:1:1'));
    await controller.runScan(false);
    expect(core.callsOf('index_sources')).toHaveLength(0);
    expect(core.callsOf('build_search_index')).toHaveLength(1);
  });
});

describe('what is in flight', () => {
  it('keeps no more groups at the core than may be in flight, and goes on as each is answered', async () => {
    controller.dispose();
    const options = { groupSources: 2, groupBytes: 1 << 30, groupsInFlight: 1, formingMs: 20 };
    controller = createSyncController({ invoke: core.invoke, parse: core.parse, scanner: createCoreScanner(core.invoke, options) });
    addSources(10);
    core.holdSends = true;
    const scan = controller.runScan(false);
    await settle();
    // One group in flight; the next waits behind it, and the lanes for room.
    expect(core.callsOf('index_sources').map((call) => (call.args.sources as unknown[]).length)).toEqual([2]);
    for (let answered = 0; answered < 5; answered++) {
      expect(core.callsOf('index_sources')).toHaveLength(answered + 1);
      core.sends[answered].resolve();
      await settle();
    }
    await scan;
    expect(core.writesSent().flat()).toHaveLength(10);
    expect(controller.getState().scanStatus).toMatchObject({ kind: 'done', sessions: 10 });
  });
});

describe('rescanning changed folders', () => {
  it('parses only changed sources under the roots, and still shows and prunes against the whole listing', async () => {
    addSources(3, '/h/one');
    addSources(2, '/h/two');
    core.addSource('codex', '/h/twofold/s0.jsonl', 'f:9:1', {});
    core.cache(cachedSummary('codex', '/h/gone.jsonl', 'f:1:1'));
    core.cache(cachedSummary('codex', '/h/one/s0.jsonl', 'f:0:100'));
    await controller.scanChanged(['/h/two']);

    expect(core.scanParses().map((task) => task.filePath)).toEqual(['/h/two/s0.jsonl', '/h/two/s1.jsonl']);
    expect(core.callsOf('prune_cache')[0].args.keepSourceKeys).toHaveLength(6);
    expect(controller.getState().sessions.map((s) => s.filePath).sort()).toEqual(['/h/one/s0.jsonl', '/h/two/s0.jsonl', '/h/two/s1.jsonl']);
  });
});

describe('progress', () => {
  it('follows the status steps, turns to the index phase on a first scan, and is gone when done', async () => {
    addSources(12);
    const seen: ScanProgress[] = [];
    controller.scanProgress.subscribe(() => {
      const progress = controller.scanProgress.getState();
      if (progress) seen.push(progress);
    });
    await controller.runScan(false);
    expect(seen.map((p) => [p.phase, p.done, p.total, p.messages])).toEqual([
      ['sources', 10, 12, 10],
      ['sources', 12, 12, 12],
      ['index', 12, 12, 12],
    ]);
    expect(seen[0].agent).toBe('codex');
    expect(controller.scanProgress.getState()).toBeNull();
  });
});

describe('changes followed live', () => {
  it("go through the scan's scanner without the index flag, and leave the new stamps known", async () => {
    controller.dispose();
    const asked: ScanSettings[] = [];
    const inCore = createCoreScanner(core.invoke);
    controller = createSyncController({
      invoke: core.invoke,
      parse: core.parse,
      scanner: (settings) => (asked.push(settings), inCore(settings)),
    });
    addSources(2);
    await controller.runScan(false);
    expect(asked).toEqual([{ indexLater: true }]);

    core.rewrite('/h/s1.jsonl', 'f:1:200', { messages: [{ role: 'user', text: 'grown' }] });
    core.calls = [];
    const listed = core.listed.filter((file) => file.path === '/h/s1.jsonl');
    await controller.live.applyChanges(listed, listed, ['/h/s0.jsonl']);

    expect(asked).toEqual([{ indexLater: true }, { indexLater: false }]);
    expect(core.callsOf('index_sources').map((call) => call.args.indexLater)).toEqual([undefined]);
    expect(core.writesSent().flat().map((write) => write.sourceKey)).toEqual(['/h/s1.jsonl']);
    expect(core.callsOf('prune_cache').map((call) => call.args.keepSourceKeys)).toEqual([['/h/s1.jsonl']]);
    expect([...controller.live.knownSources()].map(([key, state]) => [key, state?.sourceStamp])).toEqual([
      ['/h/s1.jsonl', 'f:1:200'],
    ]);
    expect(controller.getState().sessions.map((s) => s.id)).toEqual(['codex:/h/s1.jsonl']);
  });
});
