// The scan's own decisions beyond the sync rules: when the cache may build
// its index at the end, the rescan of changed folders only, and the progress
// it shows. The rules themselves are in ../sync/controller.test.ts.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CommandArgs, CommandName, CommandResult, Invoke } from '../bridge';
import { backgroundFailures } from '../report';
import { createSyncController, type SyncController } from '../sync/controller';
import { cachedSummary, deferred, FakeCore } from '../testing/fakeCore';
import { createCoreScanner } from './core';
import { SCAN_FAILURES_KEPT, type FailedStage, type SourceFailure } from './failures';
import { storedState } from './scan';
import type { LogFile } from '../state/records';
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

  // The program was killed during a first scan: the next start finds some or
  // all rows cached and the index still to be built.
  it.each([
    { name: 'while it built the index', cached: 4, parsed: 0, progressShown: [4, 4] },
    { name: 'between its writes', cached: 2, parsed: 2, progressShown: [2, 2] },
  ])('stopped $name: the next start shows the index being built until it is, then done', async ({ cached, parsed, progressShown }) => {
    addSources(4);
    for (let i = 0; i < cached; i++) core.cache(cachedSummary('codex', `/h/s${i}.jsonl`, `f:${i}:100`));
    core.snapshot.indexPending = true;
    core.indexHold = deferred<void>();
    const scan = controller.runScan(false);
    await settle();

    expect(core.scanParses()).toHaveLength(parsed);
    expect(core.callsOf('index_sources').map((call) => call.args.indexLater)).toEqual(parsed > 0 ? [true] : []);
    expect(controller.getState().scanStatus).toEqual({ kind: 'scanning', done: progressShown[0], total: progressShown[1] });
    expect(controller.scanProgress.getState()).toMatchObject({ phase: 'index', done: progressShown[0], total: progressShown[1] });
    core.indexHold.resolve();
    await scan;
    expect(core.callsOf('build_search_index')).toHaveLength(1);
    expect(controller.getState().scanStatus).toEqual({ kind: 'done', sessions: 4, files: 4, failedSources: 0, skippedLines: 0 });
    expect(controller.scanProgress.getState()).toBeNull();
  });

  it('stopped while it built the index: a build that fails again is the error, not done', async () => {
    addSources(2);
    for (let i = 0; i < 2; i++) core.cache(cachedSummary('codex', `/h/s${i}.jsonl`, `f:${i}:100`));
    core.snapshot.indexPending = true;
    core.indexError = 'cache task failed: database or disk is full';
    await controller.runScan(false);
    expect(controller.getState().scanStatus).toEqual({ kind: 'error', error: 'cache task failed: database or disk is full' });
    expect(controller.getState().sessions).toHaveLength(2);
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

describe('why sources failed', () => {
  // The core's scanner over the fake core, whose index_sources answers each
  // source by `answerFor` (or refuses the whole group with `groupError`).
  let answerFor: (path: string) => unknown;
  let groupError: string | null;
  const coreInvoke: Invoke = <C extends CommandName>(command: C, args: CommandArgs<C>): Promise<CommandResult<C>> => {
    if (command !== 'index_sources') return core.invoke(command, args);
    core.calls.push({ command, args: args as Record<string, unknown> });
    if (groupError !== null) return Promise.reject(new Error(groupError));
    const sources = (args as CommandArgs<'index_sources'>).sources as LogFile[];
    const outcomes = sources.map(({ path }) => answerFor(path));
    // What succeeded is stored, as the core would.
    sources.forEach((file, i) => {
      if (outcomes[i] === fine) core.snapshot.sources.push(storedState(file, 0));
    });
    return Promise.resolve(outcomes as CommandResult<C>);
  };
  const fine = { ok: true, summary: null, skippedLines: 0, messages: 1 };
  const refused = (stage: string, error: string) => ({ ok: false, summary: null, skippedLines: 0, messages: 0, stage, error });
  const failed = (path: string, stage: FailedStage, error: string): SourceFailure => ({ path, stage, error });

  beforeEach(() => {
    vi.useRealTimers();
    controller.dispose();
    answerFor = () => fine;
    groupError = null;
    controller = createSyncController({
      invoke: coreInvoke,
      parse: core.parse,
      scanner: createCoreScanner(coreInvoke, { groupSources: 2, groupBytes: 1 << 20, groupsInFlight: 1, formingMs: 1 }),
    });
  });

  it("keeps each failed source's path, step and the core's words from the last scan, and a whole group's reason for each of its sources", async () => {
    const reasons: Record<string, unknown> = {
      '/h/s0.jsonl': refused('read', 'file over 50 MB, skipped: /h/s0.jsonl'),
      '/h/s1.jsonl': refused('parse', 'SyntaxError: JSON Parse error: Unexpected EOF'),
      '/h/s3.jsonl': refused('store', 'the disk is full (database or disk is full)'),
    };
    answerFor = (path) => reasons[path] ?? fine;
    addSources(4);
    await controller.runScan(false);
    expect(controller.getState().scanFailures).toEqual({
      first: [
        failed('/h/s0.jsonl', 'read', 'file over 50 MB, skipped: /h/s0.jsonl'),
        failed('/h/s1.jsonl', 'parse', 'SyntaxError: JSON Parse error: Unexpected EOF'),
        failed('/h/s3.jsonl', 'store', 'the disk is full (database or disk is full)'),
      ],
      count: 3,
    });

    // A scan whose every request fails: each source has the request's reason.
    groupError = 'cache task failed: the parse script failed to load';
    await controller.runScan(false);
    expect(controller.getState().scanFailures.first).toEqual(
      ['/h/s0.jsonl', '/h/s1.jsonl', '/h/s3.jsonl'].map((path) => failed(path, 'scan', 'cache task failed: the parse script failed to load')),
    );

    // Once every source is stored, the next scan has no failures to keep.
    groupError = null;
    answerFor = () => fine;
    await controller.runScan(false);
    expect(controller.getState().scanFailures).toEqual({ first: [], count: 0 });
  });

  it('keeps the first thousand of many and counts them all; a rescan of some folders forgets only their reasons', async () => {
    answerFor = (path) => refused('read', `cannot read ${path}: stream did not contain valid UTF-8`);
    addSources(1005, '/h/bad');
    addSources(2, '/h/other');
    await controller.runScan(false);
    const failures = controller.getState().scanFailures;
    expect(failures.count).toBe(1007);
    expect(failures.first).toHaveLength(SCAN_FAILURES_KEPT);
    expect(failures.first[0]).toEqual(failed('/h/bad/s0.jsonl', 'read', 'cannot read /h/bad/s0.jsonl: stream did not contain valid UTF-8'));

    answerFor = (path) => (path === '/h/other/s0.jsonl' ? refused('parse', 'the parse took too long') : fine);
    await controller.scanChanged(['/h/other']);
    // The other folders' reasons stay; of this one's, one source is fixed.
    const after = controller.getState().scanFailures;
    expect(after.count).toBe(1006);
    expect(after.first).toEqual(failures.first);
  });
});

describe('background failures', () => {
  it('a prune or an index build nobody waits on that fails is reported with its reason, not dropped', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const invoke: Invoke = (command, args) =>
      command === 'prune_cache' ? Promise.reject('the disk is full (disk I/O error)') : core.invoke(command, args);
    controller.dispose();
    controller = createSyncController({ invoke, parse: core.parse });
    core.addSource('codex', '/h/a.jsonl', 'f:1:1', {});
    core.cache(cachedSummary('codex', '/h/a.jsonl', 'f:1:1'));
    core.cache(cachedSummary('codex', '/h/b.jsonl', 'f:1:1'));
    core.cache(cachedSummary('codex', '/h/c.jsonl', 'f:1:1'));
    core.indexError = 'the disk is full (database or disk is full)';
    const before = backgroundFailures.getState().length;
    await controller.runScan(false);
    await settle();
    const reported = backgroundFailures.getState().slice(before).map(({ what, error }) => ({ what, error }));
    expect(reported).toEqual([
      { what: 'prune_cache', error: 'the disk is full (disk I/O error)' },
      { what: 'build_search_index', error: 'the disk is full (database or disk is full)' },
    ]);
    expect(warn).toHaveBeenCalledWith('threadkeep: prune_cache failed: the disk is full (disk I/O error)');
    warn.mockRestore();
  });
});
