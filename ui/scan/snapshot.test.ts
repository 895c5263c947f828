import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SessionSummaryRow } from '../model/session';
import { createSyncController, type SyncController } from '../sync/controller';
import { FIRST_PART, FIRST_PART_ARGS, joinParts, preloadScanInputs, restParts, SOURCES_ARGS } from './snapshot';
import { cachedSummary, deferred, FakeCore } from '../testing/fakeCore';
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

// `count` cached sessions, newest first, of which `listed` are still on disk.
function cacheMany(count: number, listed: number): SessionSummaryRow[] {
  const rows: SessionSummaryRow[] = [];
  for (let i = 0; i < count; i++) {
    const n = String(count - i).padStart(5, '0');
    const row = cachedSummary('codex', `/h/${n}.jsonl`, 'f:1', { updatedAt: `2025-01-01T00:00:00.${n.slice(2)}Z` });
    rows.push(row);
    core.cache(row);
    if (i < listed) core.listed.push({ agent: 'codex', path: row.sourceKey, stamp: 'f:1' });
  }
  core.snapshot.summaries.sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
  return core.snapshot.summaries;
}

describe('the cached list at start', () => {
  it('is shown in two parts before the listing answers, with the newest selected, then narrowed to listed sources', async () => {
    const cached = cacheMany(FIRST_PART + 50, FIRST_PART + 40);
    core.listingHold = deferred<void>();
    const seen: number[] = [];
    controller.subscribe(() => {
      const n = controller.getState().sessions.length;
      if (n !== seen[seen.length - 1]) seen.push(n);
    });
    expect(controller.getState().listReady).toBe(false);

    const scan = controller.runScan(false);
    await settle();
    // Empty while the scan starts, then the first part, then all of them.
    expect(seen).toEqual([0, FIRST_PART, FIRST_PART + 50]);
    expect(controller.getState().listReady).toBe(true);
    expect(controller.getState().selectedId).toBe(cached[0].id);
    expect(controller.getState().sessions.map((s) => s.id)).toEqual(cached.map((s) => s.id));
    expect(core.callsOf('load_cache_snapshot').map((c) => c.args)).toEqual([FIRST_PART_ARGS, ...restParts(), SOURCES_ARGS]);

    core.listingHold.resolve();
    await scan;
    // The ten oldest are no longer listed; the newest stays selected.
    expect(controller.getState().sessions.map((s) => s.id)).toEqual(cached.slice(0, FIRST_PART + 40).map((s) => s.id));
    expect(controller.getState().selectedId).toBe(cached[0].id);
    expect(controller.getState().scanStatus).toEqual({ kind: 'done', sessions: FIRST_PART + 40, files: FIRST_PART + 40, failedSources: 0, skippedLines: 0 });
  });

  it('a listing that answers first goes straight to the plan; a failed start still ends the loading', async () => {
    cacheMany(3, 2);
    await controller.runScan(false);
    expect(controller.getState().sessions).toHaveLength(2);
    expect(controller.getState().listReady).toBe(true);

    const fresh = new FakeCore();
    fresh.listError = 'permission denied';
    const failing = createSyncController({ invoke: fresh.invoke, parse: fresh.parse });
    await failing.runScan(false);
    expect(failing.getState().listReady).toBe(true);
    expect(failing.getState().scanStatus).toEqual({ kind: 'error', error: 'permission denied' });
    failing.dispose();
  });

  it('a scan after the preload reads its answers once; later scans, and scans through another bridge, ask again', async () => {
    const cached = cacheMany(FIRST_PART + 5, FIRST_PART + 5);
    const snapshotCalls = () => core.callsOf('load_cache_snapshot').length;
    const listingCalls = () => core.callsOf('list_log_files').length;
    // Another bridge's preload is not taken.
    preloadScanInputs(new FakeCore().invoke);
    preloadScanInputs(core.invoke);
    // The listing and the first part; the rest waits for the scan.
    expect([snapshotCalls(), listingCalls()]).toEqual([1, 1]);
    // Their answers are in before the scan starts.
    await settle();
    await controller.runScan(false);
    const asked = restParts().length + 2;
    expect([snapshotCalls(), listingCalls()]).toEqual([asked, 1]);
    expect(controller.getState().sessions.map((s) => s.id)).toEqual(cached.map((s) => s.id));
    expect(controller.getState().scanStatus).toMatchObject({ kind: 'done', sessions: FIRST_PART + 5 });
    await controller.runScan(false);
    expect([snapshotCalls(), listingCalls()]).toEqual([2 * asked, 2]);
  });

  it('the parts cover the list without gaps, and a session written between two reads is kept once', () => {
    const parts = restParts();
    let next = FIRST_PART;
    for (const part of parts) {
      expect(part.offset).toBe(next);
      next += Number(part.limit ?? Infinity);
    }
    expect(parts[parts.length - 1].limit).toBeUndefined();
    const [a, b, c] = ['a', 'b', 'c'].map((n) => cachedSummary('codex', `/h/${n}.jsonl`, 'f:1'));
    const part = (...summaries: SessionSummaryRow[]) => ({ summaries, sources: [], indexPending: false });
    expect(joinParts([part(a), part(a, b), part(), part(c, b)]).map((s) => s.id)).toEqual([a.id, b.id, c.id]);
  });
});
