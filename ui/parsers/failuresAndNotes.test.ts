// Failed tool calls, refusals, API errors, injected context, command
// contents, reasoning only in events and shell reports, each in the shape the
// agents write it; one fixture per agent, one table per fixture.

import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { AgentId, Session } from '../model/session';
import { parseSession } from './index';

const fixture = (name: string) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8');

function parsed(agent: AgentId, name: string, filePath: string): Session {
  const session = parseSession(agent, fixture(name), filePath, {}).session;
  if (!session) throw new Error(`${name} gave no session`);
  return session;
}

// [role, toolName, text, failed, exitCode, kind] with absent members as ''.
const rows = (session: Session) =>
  session.messages.map((m) => [m.role, m.toolName ?? '', m.text, m.failed ?? '', m.exitCode ?? '', m.kind ?? '']);

describe('Claude Code', () => {
  const session = parsed('claude-code', 'claude-code/refusals-and-failures.jsonl', '/h/.claude/projects/-home-mara-src-orbit/7c1e.jsonl');

  it('notes refusals and API errors in words, the caveat as injected context, the command before its contents, failed results', () => {
    expect(rows(session)).toEqual([
      ['system', '', 'Named for another session', '', '', ''],
      ['system', '', 'Fixing the orbit propagator', '', '', ''],
      // No isMeta, still not typed.
      ['system', '', expect.stringMatching(/^Caveat: The messages below/), '', '', 'injected-context'],
      ['user', '', '/review --strict src/orbit.ts', '', '', ''],
      ['system', '', 'Review the file for numeric drift.', '', '', ''],
      ['tool', 'Bash', '', '', '', ''],
      ['tool', 'Bash', 'Exit code 1\nFAIL orbit.test.ts', true, 1, ''],
      ['tool', 'Read', '', '', '', ''],
      ['tool', 'Read', 'File does not exist.', true, '', ''],
      ['system', '', 'Refused for policy reasons.', '', '', ''],
      // Neither a message nor a status: never the raw error object.
      ['system', '', 'API error', '', '', ''],
      ['system', '', 'API error 529', '', '', ''],
      ['assistant', '', 'Done.', '', '', ''],
    ]);
  });

  it("takes its title from the summary of its own records, and a time that is no date is none", () => {
    expect(session).toMatchObject({ title: 'Fixing the orbit propagator', userMessageCount: 1, updatedAt: '2026-04-02T08:00:14.000Z' });
    expect(session.messages.at(-1)?.timestamp).toBeUndefined();
    // A custom title still wins over the summary.
    const titled = `${fixture('claude-code/refusals-and-failures.jsonl')}{"type":"custom-title","customTitle":"Orbit"}\n`;
    expect(parseSession('claude-code', titled, '/f', {}).session?.title).toBe('Orbit');
  });

  it.each([
    ['a status inside a nested error', { error: { status: 401, error: { type: 'authentication_error' } } }, 'API error 401'],
    ['the nested message', { error: { status: 0, error: { error: { message: 'invalid x-api-key' } } } }, 'invalid x-api-key'],
    ['a plain cause', { cause: 'socket hang up' }, 'socket hang up'],
    ['a nested error text', { error: { status: 0, error: 'overloaded_error' } }, 'overloaded_error'],
    ['nothing at all', {}, 'API error'],
  ])('api error: %s', (_label, fields, note) => {
    const source = JSON.stringify({ type: 'system', subtype: 'api_error', ...fields });
    expect(parseSession('claude-code', source, '/f', {}).session?.messages[0].text).toBe(note);
  });
});

describe('Codex', () => {
  const session = parsed('codex', 'codex/rollout-2025-06-01T08-00-00-event-reasoning.jsonl', '/h/.codex/sessions/r.jsonl');

  it('shows event-only reasoning once, the environment as plain fields, failed calls and outputs', () => {
    expect(session.messages.map((m) => [m.role, m.toolName ?? '', m.text, m.thinking ?? '', m.failed ?? '', m.exitCode ?? '', m.kind ?? ''])).toEqual([
      ['system', '', 'cwd: /home/mara/src/orbit\napproval_policy: on-request\nsandbox_mode: workspace-write', '', '', '', 'injected-context'],
      ['user', '', 'why?', '', '', '', ''],
      ['assistant', '', '', '**Reading the propagator** before answering.', '', '', ''],
      ['tool', 'shell', '', '', '', '', ''],
      ['tool', 'shell', 'exit code 101\ntest orbit ... FAILED\n', '', true, 101, ''],
      ['tool', 'apply_patch', '', '', true, '', ''],
      // The same reasoning as an event and as an item is shown once.
      ['assistant', '', '', 'The step size is fixed.', '', '', ''],
      ['assistant', '', 'The integrator uses a fixed step.', '', '', '', ''],
    ]);
    // However short, the prompt names the session, never the reply.
    expect(session.title).toBe('why?');
  });

  it.each([
    ['a text head with the exit code', 'Exit code: 2\nWall time: 0.3 seconds\nOutput:\nboom', { failed: true, exitCode: 2 }],
    ['a process that exited with a code', 'Chunk ID: 1\nWall time: 0.1 seconds\nProcess exited with code 127\nOutput:\nnot found', { failed: true, exitCode: 127 }],
    ['an exit code of 0', 'Exit code: 0\nOutput:\nok', {}],
    ['the words further down the output', `Output:\n${'x\n'.repeat(300)}Exit code: 1`, {}],
  ])('shell output text: %s', (_label, output, outcome) => {
    const source = JSON.stringify({ type: 'response_item', payload: { type: 'function_call_output', call_id: 'c', output } });
    const message = parseSession('codex', source, '/r', {}).session!.messages[0];
    expect({ failed: message.failed, exitCode: message.exitCode }).toEqual({ failed: undefined, exitCode: undefined, ...outcome });
  });

  it('shows item reasoning that no event carried', () => {
    const source = [
      { type: 'response_item', payload: { type: 'reasoning', summary: [{ type: 'summary_text', text: 'A' }, { type: 'summary_text', text: 'B' }] } },
      { type: 'event_msg', payload: { type: 'agent_reasoning', text: 'A' } },
      { type: 'event_msg', payload: { type: 'agent_reasoning', text: 'C' } },
    ]
      .map((record) => JSON.stringify(record))
      .join('\n');
    expect(parseSession('codex', source, '/r', {}).session?.messages.map((m) => m.thinking)).toEqual(['A\nB', 'C']);
  });
});

describe('Gemini CLI', () => {
  const session = parsed('gemini', 'gemini/shell-results.json', '/h/.gemini/tmp/orbit/chats/session-1.json');

  it("keeps a shell's whole report with its exit code, an empty display's output and the CLI's errors", () => {
    expect(rows(session)).toEqual([
      ['user', '', 'ls', '', '', ''],
      [
        'tool',
        'run_shell_command',
        "Command: ls /missing\nDirectory: (root)\nOutput: ls: cannot access '/missing': No such file or directory\nError: (none)\nExit Code: 2\nSignal: (none)\nBackground PIDs: (none)\nProcess Group PGID: 4242",
        true,
        2,
        '',
      ],
      ['tool', 'read_many_files', '--- src/a.ts ---\nexport const a = 1;', '', '', ''],
      ['tool', 'write_file', 'Permission denied', true, '', ''],
      ['assistant', '', 'The folder /missing does not exist.', '', '', ''],
    ]);
    expect(session).toMatchObject({ title: 'ls', updatedAt: '2026-05-01T10:00:02.000Z' });
  });

  it('an exit code of 0 is no failure', () => {
    const call = {
      name: 'run_shell_command',
      resultDisplay: ' ',
      result: [{ functionResponse: { response: { output: 'Output: ok\nExit Code: 0' } } }],
    };
    const source = JSON.stringify({ messages: [{ type: 'user', content: 'run it' }, { type: 'gemini', content: '', toolCalls: [call] }] });
    expect(parseSession('gemini', source, '/c/chats/s.json', {}).session?.messages[1]).toMatchObject({ text: 'Output: ok\nExit Code: 0' });
    expect(parseSession('gemini', source, '/c/chats/s.json', {}).session?.messages[1].failed).toBeUndefined();
  });
});
