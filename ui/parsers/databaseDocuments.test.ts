import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { AgentId, ParseResult, SessionMessage } from '../model/session';
import { parseSession } from './index';

function fixture(name: string): string {
  return readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8');
}

// A compact picture of a message list: role, then tool name or text.
function shape(messages: SessionMessage[]): string[] {
  return messages.map((m) => (m.role === 'tool' ? `tool ${m.toolName}: ${m.toolInput ?? ''} => ${m.text}` : `${m.role}: ${m.text}${m.thinking ? ` [${m.thinking}]` : ''}`));
}

interface Case {
  agent: AgentId;
  file: string;
  source: string;
  title: string;
  cwd: string;
  startedAt: string;
  updatedAt: string;
  messages: string[];
}

const CASES: Case[] = [
  {
    agent: 'goose',
    file: 'goose/session.json',
    source: 'goose://20260501_1',
    title: 'Fix the failing test',
    cwd: '/home/u/goose-app',
    startedAt: '2026-05-01T09:00:00.000Z',
    updatedAt: '2026-05-01T09:05:00.000Z',
    messages: [
      'user: run the tests and fix what fails',
      'tool developer__shell: {"command":"cargo test"} => ',
      // Thinking without a reply in its record stands on its own.
      'assistant:  [use cargo]',
      'tool developer__shell:  => 1 failed',
      'tool developer__text_editor: {"path":"src/lib.rs"} => ',
      'tool developer__text_editor:  => fn main() {}',
      // A call Goose could not even parse has no name and no arguments.
      'tool tool: "" => ',
      'tool tool:  => Tool not found',
      'assistant: Fixed: the test now passes.',
    ],
  },
  {
    agent: 'goose',
    file: 'goose/legacy.jsonl',
    source: '/home/u/.local/share/goose/sessions/20240101_120000.jsonl',
    title: 'Old goose chat',
    cwd: '/home/u/old-app',
    startedAt: '2024-01-01T10:00:00.000Z',
    updatedAt: '2024-01-01T10:00:01.000Z',
    messages: ['user: list the files here', 'assistant: There are three files.'],
  },
  {
    agent: 'hermes',
    file: 'hermes/state-chain.json',
    source: 'hermes://20260501_090000_a1b2c3',
    title: 'Tidy the docs',
    cwd: '/home/u/hermes-app',
    startedAt: '2026-05-01T09:00:00.500Z',
    updatedAt: '2026-05-01T09:00:20.000Z',
    messages: [
      'user: Tidy the README and list the docs',
      'assistant: Calling a tool. [look at the docs folder first]',
      'tool terminal: {"cmd":"ls docs"} => ',
      'tool terminal:  => a.md\nb.md',
      'assistant: Two docs; README tidied. [done]',
    ],
  },
  {
    agent: 'hermes',
    file: 'hermes/legacy.json',
    source: '/home/u/.hermes/sessions/session_20260429_hermes_legacy.json',
    title: 'Search my notes for the deploy key',
    cwd: '/tmp/hermes-legacy',
    startedAt: '2026-04-29T20:00:00.000Z',
    updatedAt: '2026-04-29T20:00:04.000Z',
    messages: [
      'user: Search my notes for the deploy key',
      'assistant: Calling a tool.',
      // Older files wrote the calls as Python's repr: kept as the input text.
      "tool tool: [{'id': 'call_drift', 'type': 'function', 'function': {'name': 'memory'}}] => ",
      'tool memory:  => No results.',
    ],
  },
  {
    agent: 'crush',
    file: 'crush/session.json',
    source: 'crush://c0ffee00-0000-4000-8000-000000000001',
    title: 'Flaky integration test',
    cwd: '/home/u/crush-app',
    startedAt: '2026-05-01T09:00:00.000Z',
    updatedAt: '2026-05-01T09:00:03.000Z',
    messages: [
      'user: why does the integration test flake?',
      'tool bash: {"command":"go test ./..."} => ',
      'assistant: Running tests [check the timers]',
      'tool bash:  => FAIL timer_test.go',
      'assistant: The timer races; fixed with a fake clock.',
    ],
  },
  {
    agent: 'zed',
    file: 'zed/thread.json',
    source: 'zed://5f2b0000-0000-4000-8000-000000000001',
    title: 'Explain the threads database',
    cwd: '/home/u/zed-app',
    startedAt: '2026-05-01T09:00:00.000Z',
    updatedAt: '2026-05-01T09:05:00.000Z',
    messages: [
      'user: explain what db.rs stores\n```rust\nstruct Db;\n```',
      'assistant: Let me read it. [read the file first]',
      'tool read_file: {"path":"db.rs"} => ',
      'tool read_file:  => pub struct ThreadsDatabase',
      'assistant: It stores threads as compressed JSON.',
    ],
  },
  {
    agent: 'zed',
    file: 'zed/thread-0.2.json',
    source: 'zed://old-thread',
    title: 'Old thread',
    cwd: '',
    startedAt: '2025-06-01T10:00:00.000Z',
    updatedAt: '2025-06-01T10:00:00.000Z',
    messages: ['user: rename the module please', 'assistant: Renaming. [grep first]', 'tool grep: {"q":"mod"} => ', 'tool grep:  => mod a;'],
  },
];

describe('database agents: documents of the core and their older files', () => {
  it.each(CASES)('$file', (c) => {
    const result = parseSession(c.agent, fixture(c.file), c.source);
    expect(result.skippedLines).toBe(c.file.endsWith('.jsonl') ? 1 : 0);
    const session = result.session!;
    expect(session).not.toBeNull();
    expect({ id: session.id, title: session.title, cwd: session.cwd, startedAt: session.startedAt, updatedAt: session.updatedAt }).toEqual({
      id: `${c.agent}:${c.source}`,
      title: c.title,
      cwd: c.cwd,
      startedAt: c.startedAt,
      updatedAt: c.updatedAt,
    });
    expect(shape(session.messages)).toEqual(c.messages);
    expect(session.messages.map((m) => m.id)).toEqual(session.messages.map((_, i) => `${c.agent}-${i}`));
  });

  const hostile: [AgentId, string, string][] = [
    ['goose', 'goose://x', 'not json at all'],
    ['goose', 'goose://x', '{"session":{},"messages":[{"role":"user","content_json":"{\\"type\\":\\"text\\"}"}]}'],
    ['hermes', 'hermes://x', '{"sessions":[],"messages":[{"role":"user","content":"hi there friend"}]}'],
    ['hermes', 'hermes://x', '[1,2]'],
    ['crush', 'crush://x', '{"session":{"title":"t"},"messages":[{"role":"user","parts":"[{\\"type\\":\\"text\\",\\"data\\":7}]"}]}'],
    ['zed', 'zed://x', '{"session":{"summary":"s"},"thread":null}'],
    ['zed', 'zed://x', '{"session":{},"thread":{"messages":[{"User":{"content":"not a list"}},{"Agent":{"content":[{"ToolUse":7}]}}]}}'],
  ];
  it.each(hostile)('%s %s gives no session for %s', (agent, source, text) => {
    let result: ParseResult | undefined;
    expect(() => (result = parseSession(agent, text, source))).not.toThrow();
    expect(result!.session).toBeNull();
  });

  it('takes a tool result from a Zed thread only for its own call, even with a key like __proto__', () => {
    const text = JSON.stringify({
      session: { summary: 's' },
      thread: { messages: [{ Agent: { content: [{ ToolUse: { id: '__proto__', name: 'x', input: {} } }], tool_results: {} } }] },
    });
    expect(shape(parseSession('zed', text, 'zed://x').session!.messages)).toEqual(['tool x: {} => ']);
  });

  it('keeps Goose text SQLite stored without a zone as UTC', () => {
    const text = JSON.stringify({ session: { created_at: '2026-01-02 03:04:05', name: 'n' }, messages: [{ role: 'user', content_json: '[{"type":"text","text":"hello"}]' }] });
    expect(parseSession('goose', text, 'goose://x').session!.startedAt).toBe('2026-01-02T03:04:05.000Z');
  });
});
