// VS Code's chat sessions (whole snapshots and operation logs, with the
// workspace's folder beside them) and TRAE CLI's rollouts.

import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { AgentId, ParseOptions, Session } from '../model/session';
import { parseSession } from './index';
import { sidecarPath } from './sidecars';

const fixture = (name: string) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8');

function parsed(agent: AgentId, text: string, filePath: string, options: ParseOptions = {}): Session {
  const session = parseSession(agent, text, filePath, options).session;
  if (!session) throw new Error(`${filePath} gave no session`);
  return session;
}

// [role, toolName, text, toolInput, thinking], absent members as ''.
const rows = (session: Session) =>
  session.messages.map((m) => [m.role, m.toolName ?? '', m.text, m.toolInput ?? '', m.thinking ?? '']);

const WORKSPACE = '/h/.config/Code/User/workspaceStorage/0f1e2d3c';
const SNAPSHOT = `${WORKSPACE}/chatSessions/9d3f1c2a-5b6e-4f70-8a91-b2c3d4e5f601.json`;
const LOG = '/h/.config/Code/User/globalStorage/emptyWindowChatSessions/4a5b6c7d-0000-4000-8000-00000000a001.jsonl';
const FOLDER = '{"folder":"file:///home/ana/my%20app"}';

describe('VS Code Copilot Chat', () => {
  it('reads every kind of response item of a snapshot, in order, with the turn errors and usage', () => {
    const session = parsed('vscode-copilot', fixture('vscode-copilot/9d3f1c2a-5b6e-4f70-8a91-b2c3d4e5f601.json'), SNAPSHOT, {
      sidecarText: FOLDER,
    });
    expect(rows(session)).toEqual([
      ['user', '', 'why does dock.test.ts time out?', '', ''],
      ['assistant', '', 'Let me read the test.', '', ''],
      ['tool', 'copilot_readFile', 'Read dock.test.ts', 'Reading [](file:///home/ana/app/dock.test.ts)', ''],
      ['tool', 'run_in_terminal', 'Ran npm test', 'npm test -- dock', ''],
      ['assistant', '', 'The listener in /home/ana/app/dock.ts is never closed.', '', 'The socket stays open after the test.'],
      ['user', '', 'and the flaky watcher test?', '', ''],
      ['tool', 'copilot_findFiles', '', 'Searching for watcher tests', ''],
      ['system', '', 'error: Sorry, your request failed: rate limited', '', ''],
    ]);
    expect(session.messages[6].failed).toBe(true);
    expect(session.messages[2].failed).toBeUndefined();
    expect(session.messages[4].usage).toMatchObject({ model: 'claude-sonnet-4.5', inputTokens: 5200, outputTokens: 240 });
    expect(session).toMatchObject({
      title: 'Dock test timeout',
      cwd: '/home/ana/my app',
      project: 'my app',
      startedAt: '2026-03-09T09:00:00.000Z',
      updatedAt: '2026-03-09T09:01:40.000Z',
    });
  });

  it('replays an operation log: sets, pushes, cut pushes and deletes; bad edits and lines are passed over', () => {
    const result = parseSession('vscode-copilot', fixture('vscode-copilot/4a5b6c7d-0000-4000-8000-00000000a001.jsonl'), LOG);
    const session = result.session!;
    expect(rows(session)).toEqual([
      ['user', '', 'rename the export flag', '', ''],
      ['assistant', '', 'Renamed it to --with-tools.', '', ''],
      ['user', '', 'now update the docs', '', ''],
      ['assistant', '', 'Done, the README says --with-tools.', '', ''],
      ['system', '', 'turn cancelled', '', ''],
    ]);
    expect(session.messages[1].usage).toMatchObject({ inputTokens: 300, outputTokens: 20 });
    // The deleted title gives way to the first prompt; no edit reaches a prototype.
    expect(session.title).toBe('rename the export flag');
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(session.updatedAt).toBe('2026-03-09T23:48:50.000Z');
    expect(result.skippedLines).toBe(1);
  });

  it.each([
    ['a session without requests', '{"version":3,"sessionId":"s","creationDate":1773046800000,"requests":[]}', 'a.json'],
    ['a log without its first full line', '{"kind":1,"k":["customTitle"],"v":"x"}\n', 'a.jsonl'],
    ['a snapshot that is not JSON', '{"requests":[', 'a.json'],
    ['a set of the whole document to a non-object', '{"kind":0,"v":{"requests":[]}}\n{"kind":1,"k":[],"v":7}\n', 'a.jsonl'],
  ])('lists nothing for %s', (_name, text, name) => {
    expect(parseSession('vscode-copilot', text, `${WORKSPACE}/chatSessions/${name}`).session).toBeNull();
  });

  it.each([
    ['a folder', '{"folder":"file:///home/u/app"}', '/home/u/app'],
    ['a multi-root workspace file', '{"workspace":"file:///home/u/ws/all.code-workspace"}', '/home/u/ws'],
    ['no workspace file', undefined, ''],
    ['a workspace file that is not JSON', '{"folder":', ''],
  ])('takes the project from %s', (_name, sidecarText, cwd) => {
    const text = '{"requests":[{"timestamp":1773046802000,"message":{"text":"hi"},"response":[{"value":"hello"}]}]}';
    expect(parsed('vscode-copilot', text, SNAPSHOT, { sidecarText }).cwd).toBe(cwd);
  });

  it('finds workspace.json beside the workspace chat folder only', () => {
    expect(sidecarPath('vscode-copilot', SNAPSHOT)).toBe(`${WORKSPACE}/workspace.json`);
    expect(sidecarPath('vscode-copilot', LOG)).toBeUndefined();
  });
});

describe('TRAE CLI', () => {
  it('reads its Codex-shaped rollouts under its own agent id', () => {
    const session = parsed('trae-cli', fixture('trae-cli/rollout-2026-05-20T09-00-00-7c1e.jsonl'), '/h/.trae/cli/sessions/2026/05/20/rollout-x.jsonl');
    expect(session.agent).toBe('trae-cli');
    expect(session.messages.every((m) => m.id.startsWith('trae-cli-'))).toBe(true);
    expect(rows(session).map(([role, tool]) => [role, tool])).toEqual([
      ['user', ''],
      ['assistant', ''],
      ['tool', 'shell'],
      ['tool', 'shell'],
      ['tool', 'shell'],
      ['tool', 'shell'],
      ['assistant', ''],
    ]);
    expect(session.messages.find((m) => m.exitCode === 1)?.failed).toBe(true);
    expect(session).toMatchObject({ cwd: '/home/mei/ledger', project: 'ledger' });
    expect(session.messages.at(-1)?.usage).toMatchObject({ model: 'doubao-seed-code', inputTokens: 800, outputTokens: 30 });
  });
});

describe('Kilo', () => {
  it("reads its database's documents as OpenCode's, under its own agent id", () => {
    const session = parsed('kilo', fixture('kilo/ses_kilo01.json'), 'kilo://ses_kilo01');
    expect(session).toMatchObject({ agent: 'kilo', id: 'kilo:ses_kilo01', title: 'Export header', project: 'exporter' });
    expect(session.messages.every((m) => m.id.startsWith('kilo-'))).toBe(true);
    expect(rows(session).map(([role, tool]) => [role, tool])).toEqual([
      ['user', ''],
      ['assistant', ''],
      ['tool', 'read'],
      ['tool', 'bash'],
    ]);
    expect(session.messages[3].failed).toBe(true);
    expect(session.messages[1]).toMatchObject({ thinking: 'The writer opens the file twice.', usage: { inputTokens: 1200, outputTokens: 80 } });
  });
});
