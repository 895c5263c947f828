import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createSyncController, type SyncController } from '../sync/controller';
import { cachedSummary, FakeCore } from '../testing/fakeCore';
import { startLiveFollow, type WatchAnswer } from './follow';
import { createLivePlanner, type LivePlanner } from './planner';
import { resumeCopiedText, resumeTarget } from './resume';
import { makeTranslate } from '../i18n';
import { scopeCovers } from './scopes';
import { settle } from '../testing/settle';

const say = (n: number) => Array.from({ length: n }, (_, i) => ({ role: 'user' as const, text: `line ${i}` }));

describe('following changes live', () => {
  let core: FakeCore;
  let controller: SyncController;
  let planner: LivePlanner;

  beforeEach(async () => {
    vi.useFakeTimers();
    core = new FakeCore();
    // A and B are cached and unchanged; C is listed but yields no session.
    core.addSource('codex', '/h/p/a.jsonl', 'f:1:1', { messages: say(2), updatedAt: '2025-03-01T00:00:00.000Z' });
    core.addSource('codex', '/h/p/b.jsonl', 'f:1:1', { messages: say(1), updatedAt: '2025-03-02T00:00:00.000Z' });
    core.addSource('codex', '/h/q/c.jsonl', 'f:1:1', { empty: true });
    core.cache(cachedSummary('codex', '/h/p/a.jsonl', 'f:1:1', { updatedAt: '2025-03-01T00:00:00.000Z', messageCount: 2 }));
    core.cache(cachedSummary('codex', '/h/p/b.jsonl', 'f:1:1', { updatedAt: '2025-03-02T00:00:00.000Z' }));
    core.snapshot.sources.push({ sourceKey: '/h/q/c.jsonl', sourceStamp: 'f:1:1', parserVersion: 2, ok: true, skippedLines: 0, updatedAt: '0' });
    controller = createSyncController({ invoke: core.invoke, parse: core.parse });
    planner = createLivePlanner(core.invoke, controller.live);
    await controller.runScan(false);
    controller.selectSession('codex:/h/p/a.jsonl');
    await settle();
    expect(controller.getState().recentSessions.get('codex:/h/p/a.jsonl')?.messages).toHaveLength(2);
    core.calls = [];
    core.parses = [];
  });

  afterEach(() => {
    controller.dispose();
    vi.useRealTimers();
  });

  it('re-lists only the changed part, parses only what changed, and grows the open session in place', async () => {
    core.rewrite('/h/p/a.jsonl', 'f:2:9', { messages: say(3), updatedAt: '2025-03-03T00:00:00.000Z' });
    const revision = controller.getState().indexRevision;
    const applied = planner.apply(['/h/p']);
    await settle();
    await vi.advanceTimersByTimeAsync(300);
    await applied;

    expect(core.callsOf('list_log_files').map((call) => call.args)).toEqual([{ within: ['/h/p'] }]);
    expect(core.callsOf('load_cache_snapshot')).toHaveLength(0);
    // B's stamp is unchanged: read for A only, once for the cache and once with images for the view
    // (the two run side by side, in either order).
    expect(core.parses.map((task) => [task.filePath, task.options?.media ?? 'none']).sort()).toEqual([
      ['/h/p/a.jsonl', 'embedded'],
      ['/h/p/a.jsonl', 'none'],
    ]);
    expect(core.writesSent().flat().map((write) => write.sourceKey)).toEqual(['/h/p/a.jsonl']);
    const state = controller.getState();
    expect(state.sessions.map((s) => s.id)).toEqual(['codex:/h/p/a.jsonl', 'codex:/h/p/b.jsonl']);
    expect(state.recentSessions.get('codex:/h/p/a.jsonl')?.messages).toHaveLength(3);
    expect(state.selectedId).toBe('codex:/h/p/a.jsonl');
    expect(state.indexRevision).toBe(revision + 1);

    // The same change reported again finds nothing to do.
    core.calls = [];
    await planner.apply(['/h/p/a.jsonl']);
    expect(core.writesSent()).toHaveLength(0);
  });

  it('drops a vanished source and prunes the cache to every source still listed', async () => {
    core.remove('/h/p/b.jsonl');
    await planner.apply(['/h/p/b.jsonl']);
    expect(controller.getState().sessions.map((s) => s.id)).toEqual(['codex:/h/p/a.jsonl']);
    const keep = core.callsOf('prune_cache').map((call) => call.args.keepSourceKeys);
    // C has no session but is still a listed source: the cache keeps its row.
    expect(keep).toEqual([['/h/p/a.jsonl', '/h/q/c.jsonl']]);
  });

  it('adds a new source, and waits for a running scan before acting', async () => {
    core.addSource('codex', '/h/q/d.jsonl', 'f:5:5', { updatedAt: '2025-03-09T00:00:00.000Z' });
    const held = core.hold('/h/p/a.jsonl');
    const scan = controller.runScan(true);
    const applied = planner.apply(['/h/q']);
    await settle();
    expect(core.callsOf('list_log_files').filter((call) => call.args.within)).toHaveLength(0);
    held.resolve(core.texts.get('/h/p/a.jsonl')!);
    await vi.advanceTimersByTimeAsync(300);
    await scan;
    await vi.advanceTimersByTimeAsync(300);
    await applied;
    expect(controller.getState().sessions[0].id).toBe('codex:/h/q/d.jsonl');
  });
});

describe('the watch loop', () => {
  it('hands scopes on while following, drops them while not, and catches up when turned back on', async () => {
    const answers: Array<(answer: WatchAnswer) => void> = [];
    const seen: string[][] = [];
    let resumed = 0;
    const follow = startLiveFollow({
      poll: () => new Promise<WatchAnswer>((resolve) => answers.push(resolve)),
      onScopes: (scopes) => seen.push(scopes),
      onResumed: () => (resumed += 1),
    });
    await settle();
    answers.shift()!({ scopes: ['/h/a'] });
    await settle();
    follow.setEnabled(false);
    answers.shift()!({ scopes: ['/h/b'] });
    await settle();
    follow.setEnabled(true);
    answers.shift()!({ scopes: [] });
    await settle();
    expect(seen).toEqual([['/h/a']]);
    expect(resumed).toBe(1);
    follow.stop();
  });

  it('tells whether the core polls folders instead of watching them, answer by answer', async () => {
    const answers: Array<(answer: WatchAnswer) => void> = [];
    const follow = startLiveFollow({
      poll: () => new Promise<WatchAnswer>((resolve) => answers.push(resolve)),
      onScopes: () => undefined,
      onResumed: () => undefined,
    });
    const seen: boolean[] = [];
    follow.polling.subscribe(() => seen.push(follow.polling.getState()));
    await settle();
    expect(follow.polling.getState()).toBe(false);
    for (const answer of [{ scopes: [], polling: true }, { scopes: ['/h/a'], polling: true }, { scopes: [] }]) {
      answers.shift()!(answer);
      await settle();
    }
    // An answer without the field (or with anything but true) means watched.
    answers.shift()!({ scopes: [], polling: 'yes' } as unknown as WatchAnswer);
    await settle();
    expect(seen).toEqual([true, false]);
    follow.stop();
  });

  it('tries again after a failed poll', async () => {
    vi.useFakeTimers();
    let polls = 0;
    const follow = startLiveFollow({
      poll: () => (++polls === 1 ? Promise.reject('no such service') : new Promise<WatchAnswer>(() => {})),
      onScopes: () => undefined,
      onResumed: () => undefined,
      retryMs: 1000,
    });
    await vi.advanceTimersByTimeAsync(999);
    expect(polls).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(polls).toBe(2);
    follow.stop();
    vi.useRealTimers();
  });
});

describe('scopes', () => {
  it.each([
    ['/h/p', '/h/p/a.jsonl', true],
    ['/h/p', '/h/p', true],
    ['/h/p', '/h/p2/a.jsonl', false],
    ['/h/p/a.jsonl', '/h/p/a.jsonl.bak', false],
    ['opencode://', 'opencode://ses_1', true],
    ['opencode://', 'copilot://c1', false],
  ])('%s covers %s: %s', (scope, key, covered) => {
    expect(scopeCovers(scope, key)).toBe(covered);
  });
});

describe('resume targets', () => {
  const summary = (agent: string, filePath: string, cwd = '/w') => cachedSummary('codex', filePath, 'f:1:1', { agent, cwd });
  it.each([
    ['claude-code', '/h/.claude/projects/p/5b1e8c3a-4d2f-4e6a-9b7c-1a2b3c4d5e6f.jsonl', '5b1e8c3a-4d2f-4e6a-9b7c-1a2b3c4d5e6f'],
    ['codex', '/h/.codex/sessions/2026/03/01/rollout-2026-03-01T10-00-00-019b7a20-3333-7b00-8000-0000000011ee.jsonl', '019b7a20-3333-7b00-8000-0000000011ee'],
    ['codex', '/h/.codex/sessions/rollout-without-id.jsonl', null],
    ['cursor', '/h/.cursor/projects/w/agent-transcripts/0a1b2c3d-0000-4000-8000-000000000001.jsonl', '0a1b2c3d-0000-4000-8000-000000000001'],
    ['kimi', '/h/.kimi-code/sessions/wd/s-42/agents/main/wire.jsonl', 's-42'],
    ['opencode', 'opencode://ses_3cf7', 'ses_3cf7'],
    ['copilot', 'copilot://c1', 'c1'],
    ['copilot', '/h/.copilot/session-state/c2/events.jsonl', 'c2'],
    ['gemini', '/h/.gemini/tmp/x/chats/session-1.json', null],
    ['workbuddy', '/h/.workbuddy/projects/w/s.jsonl', null],
    // Names no CLI should be handed: an option, shell syntax.
    ['claude-code', '/h/.claude/projects/p/--help.jsonl', null],
    ['claude-code', '/h/.claude/projects/p/notes;$(touch x).jsonl', null],
  ])('%s %s', (agent, path, id) => {
    const target = resumeTarget(summary(agent, path));
    expect(target?.sessionId ?? null).toBe(id);
    if (target) expect(target).toEqual({ agent, sessionId: id, cwd: '/w' });
  });
});

describe('what the status line says was copied', () => {
  const en = makeTranslate('en');
  const zh = makeTranslate('zh');
  it.each([
    [undefined, 'Copied: cd /w && codex resume x'],
    ['control-character', "Copied: codex resume x (without the session's folder: its name holds a control character)"],
    ['line-separator', "Copied: codex resume x (without the session's folder: its name holds a line separator)"],
    ['bidi-control', "Copied: codex resume x (without the session's folder: its name holds a text-direction control)"],
    ['invalid-utf8', "Copied: codex resume x (without the session's folder: its name is not valid UTF-8)"],
    ['not-absolute', "Copied: codex resume x (without the session's folder: it is not an absolute path)"],
    // A reason this page does not know, or one named like an object's own member.
    ['something-new', "Copied: codex resume x (without the session's folder: it cannot be pasted safely)"],
    ['toString', "Copied: codex resume x (without the session's folder: it cannot be pasted safely)"],
  ])('%s', (cwdLeftOut, text) => {
    const command = cwdLeftOut === undefined ? 'cd /w && codex resume x' : 'codex resume x';
    expect(resumeCopiedText({ command, cwdLeftOut }, en)).toBe(text);
  });
  it('says it in Chinese too', () => {
    expect(resumeCopiedText({ command: 'codex resume x', cwdLeftOut: 'bidi-control' }, zh)).toBe(
      '已复制：codex resume x（未包含会话目录：目录名含有文字方向控制符）',
    );
  });
});
