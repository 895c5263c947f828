// A Claude Code session with a sub-agent in the real program: the parent is
// listed once (its sub-agent's log is no session of its own), the sub-agent's
// tool output is found by search and opens the parent with the sub-agent's
// group open, the group opens and closes, its tokens count in the insights,
// the export holds it, and a growing sub-agent's log re-reads the parent. A
// sub-agent's log whose parent is gone is listed on its own.
import { appendFileSync, readdirSync, readFileSync, utimesSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { renderSessionMarkdown } from '../ui/export/markdown';
import { parseSession } from '../ui/parsers/index';
import { parseOptionsFor } from '../ui/scan/sourceStamp';
import type { LogFile } from '../ui/state/records';
import { openSession } from './agent-checks';
import { writeWithFolders } from './agent-table';
import { makeTempDir, removeTempDir, startProgram, type Program } from './harness';
import { setPreference } from './preferences';

const lines = (...records: unknown[]) => records.map((record) => JSON.stringify(record)).join('\n') + '\n';
const at = (second: number) => `2025-06-01T10:00:${String(second).padStart(2, '0')}.000Z`;

const PARENT = lines(
  { type: 'user', cwd: '/work/app', sessionId: 's1', timestamp: at(0), message: { role: 'user', content: 'Delegate the TODO search' } },
  {
    type: 'assistant',
    timestamp: at(1),
    message: { id: 'resp-p1', role: 'assistant', model: 'claude-x', usage: { input_tokens: 100, output_tokens: 10 }, content: [{ type: 'tool_use', id: 'toolu_1', name: 'Task', input: { description: 'find todos', prompt: 'Search for TODO' } }] },
  },
  {
    type: 'user',
    timestamp: at(9),
    toolUseResult: { agentId: 'a1', status: 'completed' },
    message: { role: 'user', content: [{ type: 'tool_result', tool_use_id: 'toolu_1', content: 'One TODO found' }] },
  },
  { type: 'assistant', timestamp: at(10), message: { id: 'resp-p2', role: 'assistant', model: 'claude-x', usage: { input_tokens: 200, output_tokens: 20 }, content: [{ type: 'text', text: 'The parent wraps up.' }] } },
);

const subRecord = (second: number, fields: Record<string, unknown>) => ({ isSidechain: true, agentId: 'a1', sessionId: 'agent-a1', timestamp: at(second), ...fields });
const SUB = lines(
  subRecord(2, { type: 'user', message: { role: 'user', content: 'Search for TODO' } }),
  subRecord(3, {
    type: 'assistant',
    message: { id: 'resp-s1', role: 'assistant', model: 'claude-x', usage: { input_tokens: 7000, output_tokens: 700 }, content: [{ type: 'tool_use', id: 'toolu_s1', name: 'Bash', input: { command: 'grep -rn TODO' } }] },
  }),
  subRecord(4, { type: 'user', message: { role: 'user', content: [{ type: 'tool_result', tool_use_id: 'toolu_s1', content: 'src/a.ts:1: TODO zanzibarquokka' }] } }),
);
const ORPHAN = lines(
  { isSidechain: true, agentId: 'b2', timestamp: at(20), type: 'user', message: { role: 'user', content: 'An orphaned sub-agent prompt' } },
);

describe('sub-agents in the real program', () => {
  let home: string;
  let dataHome: string;
  let exportDir: string;
  let program: Program;
  let parentPath: string;
  let subPath: string;
  let orphanPath: string;

  beforeAll(async () => {
    home = makeTempDir('tk-subagents-home-');
    dataHome = makeTempDir('tk-subagents-data-');
    exportDir = makeTempDir('tk-subagents-out-');
    const project = join(home, '.claude/projects/-work-app');
    parentPath = join(project, 's1.jsonl');
    subPath = join(project, 's1/subagents/agent-a1.jsonl');
    orphanPath = join(project, 'gone/subagents/agent-b2.jsonl');
    writeWithFolders(parentPath, PARENT);
    writeWithFolders(subPath, SUB);
    writeWithFolders(join(project, 's1/subagents/agent-a1.meta.json'), '{"agentType":"general-purpose"}');
    writeWithFolders(orphanPath, ORPHAN);
    program = await startProgram({ home, dataHome, env: { THREADKEEP_TEST_PICK_FOLDER: exportDir } });
    await program.find('[data-scan-status="done"]', 60_000);
  });

  afterAll(async () => {
    await program?.stop();
    for (const dir of [home, dataHome, exportDir]) removeTempDir(dir);
  });

  const listed = async (): Promise<LogFile[]> => (await program.invoke('list_log_files')).value ?? [];
  const search = async (query: string) => {
    const outcome = await program.invoke('search_messages', { query });
    expect(outcome.ok, query).toBe(true);
    return outcome.value ?? [];
  };
  // The parent as the program parses it: with its sub-agent's log.
  const parsedParent = async () => {
    const file = (await listed()).find((f) => f.path === parentPath)!;
    const subagentTexts = [{ path: subPath, text: readFileSync(subPath, 'utf8') }];
    return parseSession('claude-code', readFileSync(parentPath, 'utf8'), parentPath, parseOptionsFor(file.stamp, { subagentTexts })).session!;
  };

  it('lists the parent once and an orphaned sub-agent on its own, never a sub-agent with its parent', async () => {
    const files = await listed();
    expect(files.map((f) => f.path).sort()).toEqual([orphanPath, parentPath].sort());
    expect(files.find((f) => f.path === parentPath)!.stamp).toContain(';');
  });

  it("finds the sub-agent's tool output in the parent, and the hit opens the parent with the group open", async () => {
    const session = await parsedParent();
    const hits = await search('zanzibarquokka');
    expect(hits.map((hit) => hit.sessionId)).toEqual([session.id]);
    const messageId = hits[0].messageId;
    expect(session.messages.find((m) => m.id === messageId)?.subagent?.id).toBe('a1');

    const input = await program.find('.search-input');
    await input.sendKeys('zanzibarquokka');
    await (await program.find('.hit-button', 20_000)).click();
    await program.find(`[id="msg-${messageId}"]`, 15_000);
    const toggle = await program.find('[data-action="toggle-subagent"]');
    expect(await toggle.getAttribute('aria-expanded')).toBe('true');
    await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
  });

  it('shows the group closed at the call, and opens it', async () => {
    const session = await parsedParent();
    // Another session first, so the parent opens afresh.
    const orphan = parseSession('claude-code', ORPHAN, orphanPath).session!;
    await openSession(program, orphan.id);
    await openSession(program, session.id);
    const toggle = await program.find('[data-action="toggle-subagent"]', 15_000);
    expect(await toggle.getText()).toContain('Sub-agent: find todos — 3 messages');
    expect(await toggle.getAttribute('aria-expanded')).toBe('false');
    const drawnSubMessages = () => program.driver.executeScript<number>(`return document.querySelectorAll('.message-list .subagent-message').length`);
    expect(await drawnSubMessages()).toBe(0);
    await toggle.click();
    await program.driver.wait(async () => (await drawnSubMessages()) === 3, 10_000);
    expect(await toggle.getAttribute('aria-expanded')).toBe('true');
  });

  it("counts the sub-agent's tokens in the insights", async () => {
    const from = new Date('2025-01-01T00:00:00Z').toISOString();
    const outcome = await program.invoke('load_insights', { from, to: new Date().toISOString(), bucket: 'week' });
    expect(outcome.ok).toBe(true);
    expect(outcome.value!.totals).toMatchObject({ inputTokens: 100 + 200 + 7000, outputTokens: 10 + 20 + 700 });
  });

  it('exports the sub-agent with its parent', async () => {
    const session = await parsedParent();
    await setPreference(program, 'include-tools', true);
    const before = new Set(readdirSync(exportDir));
    await openSession(program, session.id);
    await (await program.find('[data-action="export-one"]:not([disabled])')).click();
    const want = renderSessionMarkdown(session, { includeToolCalls: true });
    expect(want).toContain('## 🧩 Sub-agent: find todos');
    let content = '';
    await program.driver.wait(async () => {
      const added = readdirSync(exportDir).filter((name) => !before.has(name));
      content = added.length === 1 ? readFileSync(join(exportDir, added[0]), 'utf8') : '';
      return content === want;
    }, 30_000).catch(() => undefined);
    expect(content).toBe(want);
  });

  it("reads the parent again when its sub-agent's log grows", async () => {
    appendFileSync(subPath, lines(subRecord(5, { type: 'assistant', message: { id: 'resp-s2', role: 'assistant', content: [{ type: 'text', text: 'Later words xylophonewombat' }] } })));
    const later = new Date(Date.now() + 5_000);
    utimesSync(subPath, later, later);
    await program.restart();
    await program.find('[data-scan-status="done"]', 60_000);
    const session = await parsedParent();
    expect((await search('xylophonewombat')).map((hit) => hit.sessionId)).toEqual([session.id]);
  });
});

// Codex writes a sub-agent's conversation to a rollout of its own whose meta
// names the parent thread: both are listed, the parent shows the child's
// conversation at its spawn_agent call, and the child's header leads back.
const codexItem = (second: number, type: string, payload: object) => ({ timestamp: at(second), type, payload });
const CODEX_PARENT = lines(
  codexItem(0, 'session_meta', { id: 'thread-parent', cwd: '/work/app' }),
  codexItem(1, 'response_item', { type: 'message', role: 'user', content: [{ type: 'input_text', text: 'Run the tests in a worker' }] }),
  codexItem(2, 'response_item', { type: 'function_call', name: 'spawn_agent', call_id: 'call-spawn', arguments: '{"message":"run the tests","agent_type":"worker"}' }),
  codexItem(2, 'event_msg', { type: 'collab_agent_spawn_end', call_id: 'call-spawn', new_thread_id: 'thread-child' }),
  codexItem(9, 'response_item', { type: 'message', role: 'assistant', content: [{ type: 'output_text', text: 'The worker is done.' }] }),
);
const CODEX_CHILD = lines(
  codexItem(3, 'session_meta', { id: 'thread-child', cwd: '/work/app', source: { subagent: { thread_spawn: { parent_thread_id: 'thread-parent', depth: 1 } } } }),
  codexItem(4, 'response_item', { type: 'message', role: 'user', content: [{ type: 'input_text', text: 'run the tests' }] }),
  codexItem(5, 'response_item', { type: 'message', role: 'assistant', content: [{ type: 'output_text', text: 'All green: quetzalmarimba' }] }),
);

describe('a Codex sub-agent rollout in the real program', () => {
  let home: string;
  let dataHome: string;
  let program: Program;
  let parentPath: string;
  let childPath: string;

  beforeAll(async () => {
    home = makeTempDir('tk-codex-sub-home-');
    dataHome = makeTempDir('tk-codex-sub-data-');
    const day = join(home, '.codex/sessions/2025/06/01');
    parentPath = join(day, 'rollout-2025-06-01T10-00-00-thread-parent.jsonl');
    childPath = join(day, 'rollout-2025-06-01T10-00-03-thread-child.jsonl');
    writeWithFolders(parentPath, CODEX_PARENT);
    writeWithFolders(childPath, CODEX_CHILD);
    program = await startProgram({ home, dataHome });
    await program.find('[data-scan-status="done"]', 60_000);
  });

  afterAll(async () => {
    await program?.stop();
    for (const dir of [home, dataHome]) removeTempDir(dir);
  });

  it('lists both, shows the child at the spawn call of the parent, and links the child back', async () => {
    const parent = parseSession('codex', CODEX_PARENT, parentPath).session!;
    const child = parseSession('codex', CODEX_CHILD, childPath).session!;
    const listedPaths = ((await program.invoke('list_log_files')).value ?? []).map((f) => f.path).sort();
    expect(listedPaths).toEqual([parentPath, childPath].sort());

    await openSession(program, parent.id);
    const toggle = await program.find('[data-action="toggle-subagent"]', 15_000);
    expect(await toggle.getText()).toContain('Sub-agent: worker — 2 messages');
    await toggle.click();
    await program.driver.wait(
      async () => (await program.driver.executeScript<string>(`return document.querySelector('.message-list')?.textContent ?? ''`)).includes('quetzalmarimba'),
      10_000,
    );

    await openSession(program, child.id);
    const back = await program.find('[data-action="open-parent-session"]', 15_000);
    expect(await back.getText()).toBe(`Sub-agent of: ${parent.title}`);
    await back.click();
    await program.find(`.session-button[data-session-id=${JSON.stringify(parent.id)}].selected`, 15_000);
    await program.find('[data-action="toggle-subagent"]', 15_000);
  });
});
