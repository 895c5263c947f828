import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createInPageParser } from '../parsers/pool';
import { createSyncController, type SyncController } from '../sync/controller';
import { modifiedAtFromStamp, parseOptionsFor } from './sourceStamp';
import { FakeCore } from '../testing/fakeCore';
import { settle } from '../testing/settle';

describe('file time from a change stamp', () => {
  it.each<[string, string | undefined]>([
    ['f:1748781000000:120', '2025-06-01T12:30:00.000Z'],
    // Before 2001 the milliseconds are below 1e12 and still milliseconds.
    ['f:946684800000:5', '2000-01-01T00:00:00.000Z'],
    ['f:1748781000000.75:0', '2025-06-01T12:30:00.000Z'],
    // A parent's own time, whatever its sub-agents' logs add.
    ['f:1748781000000:120;2:1748790000000:64', '2025-06-01T12:30:00.000Z'],
    ['f:1748781000000:120;2:1748790000000', undefined],
    // Unknown metadata is stamped with time 0: no time at all.
    ['f:0:0', undefined],
    ['v:1748781000000', undefined],
    ['f:1748781000000', undefined],
    ['f:-5:1', undefined],
    ['', undefined],
  ])('%j gives %j', (stamp, expected) => {
    expect(modifiedAtFromStamp(stamp)).toBe(expected);
  });

  it('adds the time to the given options and passes nothing when there is none', () => {
    expect(parseOptionsFor('f:1748781000000:1', { media: 'embedded' })).toEqual({
      media: 'embedded',
      sourceModifiedAt: '2025-06-01T12:30:00.000Z',
    });
    expect(parseOptionsFor('v:9', { media: 'embedded' })).toEqual({ media: 'embedded' });
    expect(parseOptionsFor('v:9')).toBeUndefined();
  });
});

// Sessions without any timestamp in their records, through the real parsers:
// the list, the cache, the opened session and the export all carry the file's
// time; a database session keeps the epoch.
describe('undated sessions in the pipeline', () => {
  const MODIFIED = '2025-06-01T12:30:00.000Z';
  const EPOCH = '1970-01-01T00:00:00.000Z';
  const cursorText = [
    '{"role":"user","message":{"content":[{"type":"text","text":"Refactor the loader please"}]}}',
    '{"role":"assistant","message":{"content":[{"type":"text","text":"Done: the loader is split in two."}]}}',
  ].join('\n');
  const copilotDocument = JSON.stringify({
    session: { id: 's1', cwd: '/w/app', summary: '' },
    turns: [{ turn_index: 0, user_message: 'An undated database turn', assistant_response: 'Answer' }],
  });

  let core: FakeCore;
  let controller: SyncController;
  // The real parsers, with every task noted.
  const inPage = createInPageParser();
  const start = () => createSyncController({ invoke: core.invoke, parse: core.parse });

  beforeEach(() => {
    vi.useFakeTimers();
    core = new FakeCore();
    core.parser = (task) => inPage.parse(task);
    core.listed.push(
      { agent: 'cursor', path: '/h/.cursor/projects/p/agent-transcripts/t.jsonl', stamp: 'f:1748781000000:120' },
      { agent: 'copilot', path: 'copilot://s1', stamp: 'v:2025-06-02' },
    );
    core.texts.set('/h/.cursor/projects/p/agent-transcripts/t.jsonl', cursorText);
    core.texts.set('copilot://s1', copilotDocument);
    controller = start();
  });

  afterEach(() => {
    controller.dispose();
    vi.useRealTimers();
  });

  it('dates the list and the cache by the file time', async () => {
    await controller.runScan(false);
    const byPath = new Map(controller.getState().sessions.map((s) => [s.filePath, s]));
    expect(byPath.get('/h/.cursor/projects/p/agent-transcripts/t.jsonl')).toMatchObject({ startedAt: MODIFIED, updatedAt: MODIFIED });
    expect(byPath.get('copilot://s1')).toMatchObject({ startedAt: EPOCH, updatedAt: EPOCH });
    const written = new Map(core.writesSent().flat().map((w) => [w.sourceKey, w.session]));
    expect(written.get('/h/.cursor/projects/p/agent-transcripts/t.jsonl')).toMatchObject({ startedAt: MODIFIED, updatedAt: MODIFIED });
    expect(written.get('copilot://s1')).toMatchObject({ startedAt: EPOCH });
    // The dated session sorts as new, not below everything from 1970.
    expect(controller.getState().sessions[0].agent).toBe('cursor');
  });

  it('dates the opened session and the export by the file time of the cached summary', async () => {
    await controller.runScan(false);
    await settle();
    // A fresh page: the summary now comes from the cache.
    controller.dispose();
    core.parses = [];
    controller = start();
    await controller.runScan(false);
    await settle();
    const cursor = controller.getState().sessions.find((s) => s.agent === 'cursor')!;
    expect(core.scanParses()).toEqual([]);
    controller.selectSession(cursor.id);
    await settle();
    expect(controller.getState().recentSessions.get(cursor.id)).toMatchObject({ startedAt: MODIFIED, updatedAt: MODIFIED });
    expect(core.parses.at(-1)?.options).toEqual({ media: 'embedded', sourceModifiedAt: MODIFIED });

    const copilot = controller.getState().sessions.find((s) => s.agent === 'copilot')!;
    expect((await controller.getSessionForExport(copilot))?.startedAt).toBe(EPOCH);
    controller.dispose();
    controller = start();
    expect((await controller.getSessionForExport(cursor))?.updatedAt).toBe(MODIFIED);
  });
});
