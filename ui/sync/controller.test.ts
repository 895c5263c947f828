import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PARSER_VERSION, type SessionMessage } from '../model/session';
import { createSyncController, rememberSession, type SyncController } from './controller';
import type { ScanStatus } from '../state/syncState';
import { cachedSummary, FakeCore, fakeParse, sourceText } from '../testing/fakeCore';
import { sha256Hex } from '../model/sha256';
import { settle } from '../testing/settle';


function statuses(controller: SyncController): ScanStatus[] {
  const seen: ScanStatus[] = [];
  controller.subscribe(() => {
    const status = controller.getState().scanStatus;
    if (status && status !== seen[seen.length - 1]) seen.push(status);
  });
  return seen;
}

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

function addSources(count: number): void {
  for (let i = 0; i < count; i++) {
    const n = String(i).padStart(2, '0');
    core.addSource('codex', `/h/s${n}.jsonl`, `f:${i}:1`, { updatedAt: `2025-02-${n}T00:00:00.000Z` });
  }
}

describe('a group the core could not store', () => {
  it('leaves its sources dirty: the scan ends done with each counted skipped, and the next scan reads them again', async () => {
    addSources(2);
    const invoke = core.invoke;
    let diskFull = true;
    core.invoke = (command, args) =>
      command === 'index_sources' && diskFull ? Promise.reject('cache task failed: disk full') : invoke(command, args);
    controller = createSyncController({ invoke: core.invoke, parse: core.parse });
    await controller.runScan(false);
    expect(controller.getState().scanStatus).toEqual({ kind: 'done', sessions: 0, files: 2, failedSources: 2, skippedLines: 0 });

    diskFull = false;
    await controller.runScan(false);
    expect(core.scanParses().map((task) => task.filePath)).toEqual(['/h/s00.jsonl', '/h/s01.jsonl']);
    expect(controller.getState().scanStatus).toEqual({ kind: 'done', sessions: 2, files: 2, failedSources: 0, skippedLines: 0 });
  });
});

describe('scan progress and outcome', () => {
  it('reports progress after every 10th source and after the last', async () => {
    addSources(23);
    const seen = statuses(controller);
    await controller.runScan(false);
    expect(seen).toEqual([
      { kind: 'scanning', done: 0, total: 0 },
      { kind: 'scanning', done: 10, total: 23 },
      { kind: 'scanning', done: 20, total: 23 },
      { kind: 'scanning', done: 23, total: 23 },
      { kind: 'done', sessions: 23, files: 23, failedSources: 0, skippedLines: 0 },
    ]);
  });

  it('keeps the cached summary of a source it cannot read, counts it skipped and sends nothing for it', async () => {
    const broken = cachedSummary('claude-code', '/h/broken.jsonl', 'f:1:1', { title: 'Old title' });
    core.cache(broken);
    core.listed.push({ agent: 'claude-code', path: '/h/broken.jsonl', stamp: 'f:2:2' });
    core.unreadable.add('/h/broken.jsonl');
    core.addSource('codex', '/h/good.jsonl', 'f:3:3', { skippedLines: 2 });
    core.addSource('codex', '/h/bad-parse.jsonl', 'f:4:4', {});
    core.texts.set('/h/bad-parse.jsonl', 'unparseable');

    await controller.runScan(false);
    const state = controller.getState();
    expect(state.sessions.map((s) => s.title)).toContain('Old title');
    expect(core.writesSent().flat().map((w) => w.sourceKey)).toEqual(['/h/good.jsonl']);
    // 2 skipped lines of the good source; the two failed sources apart.
    expect(state.scanStatus).toEqual({ kind: 'done', sessions: 2, files: 3, failedSources: 2, skippedLines: 2 });
  });

  it('drops a source that no longer yields a session, and records it with no session', async () => {
    core.cache(cachedSummary('codex', '/h/a.jsonl', 'f:1:1'));
    core.listed.push({ agent: 'codex', path: '/h/a.jsonl', stamp: 'f:2:1' });
    core.texts.set('/h/a.jsonl', sourceText({ empty: true, skippedLines: 1 }));

    await controller.runScan(false);
    expect(controller.getState().sessions).toEqual([]);
    expect(controller.getState().selectedId).toBeNull();
    expect(core.writesSent().flat()).toEqual([
      { sourceKey: '/h/a.jsonl', sourceStamp: 'f:2:1', parserVersion: PARSER_VERSION, ok: true, skippedLines: 1, session: null, messages: [] },
    ]);
  });

  it('hides and prunes the cached session of a source that vanished, without waiting for the prune', async () => {
    core.cache(cachedSummary('codex', '/h/gone.jsonl', 'f:1:1'));
    core.cache(cachedSummary('codex', '/h/kept.jsonl', 'f:1:1'));
    core.listed.push({ agent: 'codex', path: '/h/kept.jsonl', stamp: 'f:1:1' });
    core.holdPrune = true;

    await controller.runScan(false);
    expect(controller.getState().sessions.map((s) => s.sourceKey)).toEqual(['/h/kept.jsonl']);
    expect(core.callsOf('prune_cache').map((c) => c.args)).toEqual([{ keepSourceKeys: ['/h/kept.jsonl'] }]);
    expect(controller.getState().scanStatus).toEqual({ kind: 'done', sessions: 1, files: 1, failedSources: 0, skippedLines: 0 });
  });

  it('parses nothing on an unchanged machine, and everything on a rescan', async () => {
    for (const name of ['a', 'b']) {
      core.cache(cachedSummary('codex', `/h/${name}.jsonl`, `f:${name}`));
      core.addSource('codex', `/h/${name}.jsonl`, `f:${name}`, {});
    }
    await controller.runScan(false);
    expect(core.scanParses()).toHaveLength(0);
    expect(controller.getState().scanStatus).toEqual({ kind: 'done', sessions: 2, files: 2, failedSources: 0, skippedLines: 0 });

    await controller.runScan(true);
    expect(core.scanParses().map((p) => p.filePath)).toEqual(['/h/a.jsonl', '/h/b.jsonl']);
  });

  it('with no source listed empties everything, shows no status and does not prune', async () => {
    core.addSource('codex', '/h/a.jsonl', 'f:1', {});
    await controller.runScan(false);
    await settle();
    expect(controller.getState().recentSessions.size).toBe(1);

    core.listed = [];
    await controller.runScan(true);
    const state = controller.getState();
    expect(state.sessions).toEqual([]);
    expect(state.selectedId).toBeNull();
    expect(state.scanStatus).toBeNull();
    expect(state.recentSessions.size).toBe(0);
    // The cache was not pruned, so its summary still names the agent.
    expect(state.detectedAgents).toEqual(new Set(['codex']));
    expect(core.callsOf('prune_cache')).toHaveLength(1);
  });

  it('a failed listing ends in an error status and leaves the list as it was', async () => {
    core.addSource('codex', '/h/a.jsonl', 'f:1', {});
    await controller.runScan(false);
    core.listError = 'permission denied';
    await controller.runScan(true);
    expect(controller.getState().scanStatus).toEqual({ kind: 'error', error: 'permission denied' });
    expect(controller.getState().sessions).toHaveLength(1);
  });

  it('detects agents from listed sources and cached summaries alike', async () => {
    core.cache(cachedSummary('gemini', '/h/g.json', 'f:1'));
    core.addSource('kimi', '/h/k.jsonl', 'f:1', {});
    expect(controller.getState().detectedAgents).toBeNull();
    await controller.runScan(false);
    expect(controller.getState().detectedAgents).toEqual(new Set(['kimi', 'gemini']));
  });

  it('clears a dismissed notice and the load error when a scan starts', async () => {
    controller.dismissScanNotice();
    const scan = controller.runScan(false);
    expect(controller.getState().scanNoticeDismissed).toBe(false);
    expect(controller.getState().scanStatus).toEqual({ kind: 'scanning', done: 0, total: 0 });
    await scan;
  });
});

describe('selection during a scan', () => {
  it('selects the newest cached session first, keeps a live selection, and falls back to the first live id', async () => {
    core.cache(cachedSummary('codex', '/h/new.jsonl', 'f:1', { updatedAt: '2024-06-01T00:00:00.000Z' }));
    core.cache(cachedSummary('codex', '/h/old.jsonl', 'f:1', { updatedAt: '2024-01-01T00:00:00.000Z' }));
    core.listed.push({ agent: 'codex', path: '/h/new.jsonl', stamp: 'f:2' }, { agent: 'codex', path: '/h/old.jsonl', stamp: 'f:1' });
    // The newest session's source now yields nothing.
    core.texts.set('/h/new.jsonl', sourceText({ empty: true }));
    core.addSource('codex', '/h/added.jsonl', 'f:1', { updatedAt: '2025-01-01T00:00:00.000Z' });
    const hold = core.hold('/h/added.jsonl');

    const scan = controller.runScan(false);
    await settle();
    expect(controller.getState().selectedId).toBe('codex:/h/new.jsonl');
    hold.resolve(sourceText({ updatedAt: '2025-01-01T00:00:00.000Z' }));
    await scan;
    // Cached ids come first in the live set, then the ones the scan added.
    expect(controller.getState().selectedId).toBe('codex:/h/old.jsonl');
    expect(controller.getState().sessions.map((s) => s.id)).toEqual(['codex:/h/added.jsonl', 'codex:/h/old.jsonl']);

    controller.selectSession('codex:/h/added.jsonl');
    await controller.runScan(true);
    expect(controller.getState().selectedId).toBe('codex:/h/added.jsonl');
  });

  it('replaces a cached summary whose session id changed', async () => {
    core.cache(cachedSummary('opencode', 'opencode://s1', 'v:1', { id: 'opencode:old-id' }));
    core.addSource('opencode', 'opencode://s1', 'v:2', { id: 'opencode:new-id' });
    await controller.runScan(false);
    expect(controller.getState().sessions.map((s) => s.id)).toEqual(['opencode:new-id']);
    expect(controller.getState().scanStatus).toMatchObject({ kind: 'done', sessions: 1 });
  });
});

describe('opening a session', () => {
  const three = () => {
    core.addSource('codex', '/h/a.jsonl', 'f:1', { updatedAt: '2025-03-03T00:00:00.000Z' });
    core.addSource('codex', '/h/b.jsonl', 'f:1', { updatedAt: '2025-03-02T00:00:00.000Z' });
    core.addSource('codex', '/h/c.jsonl', 'f:1', { updatedAt: '2025-03-01T00:00:00.000Z' });
  };

  it('loads the selected session with images embedded', async () => {
    three();
    await controller.runScan(false);
    await settle();
    const state = controller.getState();
    expect(state.selectedId).toBe('codex:/h/a.jsonl');
    expect([...state.recentSessions.keys()]).toEqual(['codex:/h/a.jsonl']);
    expect(core.parses.at(-1)).toMatchObject({ filePath: '/h/a.jsonl', options: { media: 'embedded' } });
    expect(state.loadingId).toBeNull();
  });

  it('drops the result of A when B is opened before A has loaded', async () => {
    three();
    await controller.runScan(false);
    await settle();
    const a = core.hold('/h/b.jsonl');
    const b = core.hold('/h/c.jsonl');
    controller.selectSession('codex:/h/b.jsonl');
    expect(controller.getState().loadingId).toBe('codex:/h/b.jsonl');
    controller.selectSession('codex:/h/c.jsonl');
    expect(controller.getState().loadingId).toBe('codex:/h/c.jsonl');
    b.resolve(sourceText({ updatedAt: '2025-03-01T00:00:00.000Z' }));
    await settle();
    a.resolve(sourceText({}));
    await settle();
    expect([...controller.getState().recentSessions.keys()]).toEqual(['codex:/h/a.jsonl', 'codex:/h/c.jsonl']);
    expect(controller.getState().loadingId).toBeNull();
  });

  it('a failed load sets the error; a session-less source sets none and loads again only on a new selection', async () => {
    three();
    await controller.runScan(false);
    await settle();
    core.unreadable.add('/h/b.jsonl');
    controller.selectSession('codex:/h/b.jsonl');
    await settle();
    expect(controller.getState().loadError).toBe('cannot read /h/b.jsonl');
    expect(controller.getState().loadingId).toBeNull();

    core.texts.set('/h/c.jsonl', sourceText({ empty: true }));
    const before = core.parses.length;
    controller.selectSession('codex:/h/c.jsonl');
    await settle();
    controller.dismissScanNotice();
    await settle();
    expect(core.parses.length).toBe(before + 1);
    expect(controller.getState().loadError).toBeNull();
    expect(controller.getState().recentSessions.has('codex:/h/c.jsonl')).toBe(false);
  });

  it('the ninth session evicts the first one loaded, even when it was viewed since', async () => {
    for (let i = 1; i <= 9; i++) core.addSource('codex', `/h/${i}.jsonl`, 'f:1', { updatedAt: `2025-01-0${i}T00:00:00.000Z` });
    await controller.runScan(false);
    const ids = Array.from({ length: 9 }, (_, i) => `codex:/h/${i + 1}.jsonl`);
    controller.selectSession(null);
    for (const id of ids.slice(0, 8)) {
      controller.selectSession(id);
      await settle();
    }
    controller.selectSession(ids[0]);
    await settle();
    controller.selectSession(ids[8]);
    await settle();
    expect([...controller.getState().recentSessions.keys()]).toEqual(ids.slice(1));
  });

  it('relaxes the viewer filters for a search hit in a session that is not loaded yet', async () => {
    three();
    core.texts.set(
      '/h/b.jsonl',
      sourceText({ updatedAt: '2025-03-02T00:00:00.000Z', messages: [{ role: 'user', text: 'q' }, { id: 'tool-7', role: 'tool', toolName: 'bash' }] }),
    );
    const relaxed: SessionMessage[] = [];
    controller.setFilterRelaxer((message) => relaxed.push(message));
    await controller.runScan(false);
    await settle();
    controller.openSearchHit('codex:/h/b.jsonl', 'tool-7');
    expect(controller.getState().jumpTarget).toBe('tool-7');
    await settle();
    expect(relaxed.map((m) => m.id)).toEqual(['tool-7']);

    // Opening a hit in a remembered session relaxes at once.
    controller.openSearchHit('codex:/h/a.jsonl', 'm-0');
    expect(relaxed.map((m) => m.id)).toEqual(['tool-7', 'm-0']);
    controller.selectSession('codex:/h/c.jsonl');
    expect(controller.getState().jumpTarget).toBeNull();
  });

  it('a scan does not refresh a remembered session', async () => {
    core.addSource('codex', '/h/a.jsonl', 'f:1', { title: 'first' });
    await controller.runScan(false);
    await settle();
    core.texts.set('/h/a.jsonl', sourceText({ title: 'second' }));
    await controller.runScan(true);
    await settle();
    expect(controller.getState().sessions[0].title).toBe('second');
    expect(controller.getState().recentSessions.get('codex:/h/a.jsonl')?.title).toBe('first');
  });
});

describe('sessions for export', () => {
  it('takes the remembered session, else parses afresh with its images and forgets it', async () => {
    core.addSource('codex', '/h/a.jsonl', 'f:1', { updatedAt: '2025-02-02T00:00:00.000Z', messages: [{ role: 'user', text: 'x', images: [{ id: 'i', status: 'embedded' }] }] });
    core.addSource('codex', '/h/b.jsonl', 'f:1', { updatedAt: '2025-02-01T00:00:00.000Z', messages: [{ role: 'user', text: 'x', images: [{ id: 'i', status: 'embedded' }] }] });
    await controller.runScan(false);
    await settle();
    const [a, b] = controller.getState().sessions;
    expect((await controller.getSessionForExport(a))?.messages[0].images).toHaveLength(1);
    expect((await controller.getSessionForExport(b))?.messages[0].images).toHaveLength(1);
    expect(controller.getState().recentSessions.has(b.id)).toBe(false);
  });
});

describe('recent-session memory', () => {
  it('moves a stored id to the newest place and keeps the one just stored', () => {
    const session = (id: string) => ({ ...fakeParse({ agent: 'codex', text: '{}', filePath: id }).session!, id });
    let memory = rememberSession(new Map(), session('a'), 2);
    memory = rememberSession(memory, session('b'), 2);
    memory = rememberSession(memory, session('a'), 2);
    expect([...memory.keys()]).toEqual(['b', 'a']);
    memory = rememberSession(memory, session('c'), 2);
    expect([...memory.keys()]).toEqual(['a', 'c']);
    expect([...rememberSession(memory, session('d'), 0).keys()]).toEqual(['d']);
  });
});

describe('Gemini projects matched by their folder hash', () => {
  it('reach the cached rows once, so that search and insights group them as the list does', async () => {
    const gemini = cachedSummary('gemini', '/h/.gemini/tmp/x/chats/session-1.json', 'f:1', { project: sha256Hex('/work/atlas') });
    core.cache(gemini);
    core.cache(cachedSummary('claude-code', '/h/.claude/projects/-work-atlas/s.jsonl', 'f:2', { cwd: '/work/atlas' }));
    core.cache(cachedSummary('gemini', '/h/.gemini/tmp/y/chats/session-2.json', 'f:3', { project: sha256Hex('/elsewhere') }));
    for (const row of core.snapshot.summaries) core.listed.push({ agent: row.agent, path: row.sourceKey, stamp: row.sourceStamp });

    await controller.runScan(false);
    expect(core.callsOf('store_matched_projects').map((call) => call.args)).toEqual([
      { sessions: [{ sessionId: gemini.id, project: 'atlas', cwd: '/work/atlas' }] },
    ]);
    expect(controller.getState().sessions.find((s) => s.id === gemini.id)?.project).toBe('atlas');

    // The cached row has its directory now: nothing more to store.
    await controller.runScan(false);
    expect(core.callsOf('store_matched_projects')).toHaveLength(1);
  });
});
