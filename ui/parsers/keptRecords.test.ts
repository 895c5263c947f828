// Records of Pi, Qwen Code, Factory Droid and Hermes Agent that used to be
// passed over: their token usage, a failed run's error, the folder a
// rewound Qwen session went on in and the folder Hermes keeps in its model
// settings.

import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { AgentId, MessageUsage, Session } from '../model/session';
import { parseSession } from './index';

const fixture = (name: string) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8');

function parsed(agent: AgentId, text: string, filePath: string): Session {
  const session = parseSession(agent, text, filePath).session;
  if (!session) throw new Error(`${filePath} gave no session`);
  return session;
}

const lines = (...records: object[]) => records.map((r) => JSON.stringify(r)).join('\n');
const usages = (session: Session) => session.messages.filter((m) => m.usage).map((m) => [m.role, m.usage]);

const PI = fixture('pi/usage.jsonl');
const QWEN_ID = '019f0000-0000-7000-8000-000000000004';
// A rewind back to the first prompt; the turns after it ran in another folder.
const QWEN_REWOUND = fixture(`qwen/${QWEN_ID}.jsonl`);
const DROID_STREAM = fixture('droid/stream-error.jsonl');

describe('token usage', () => {
  it.each<[AgentId, string, string, [string, MessageUsage][]]>([
    ['pi', PI, '/h/.pi/agent/sessions/--home-u-pi-app--/s.jsonl',
      [['assistant', { model: 'pi-model', inputTokens: 12, outputTokens: 7, cacheReadTokens: 30, cacheWriteTokens: 4, costUsd: 0.003 }]]],
    ['qwen', QWEN_REWOUND, `/h/.qwen/projects/-tmp-new-project/chats/${QWEN_ID}.jsonl`,
      [['assistant', { model: 'live-model', inputTokens: 20, outputTokens: 4, cacheReadTokens: 100, reasoningTokens: 9 }]]],
    ['droid', DROID_STREAM, '/h/.factory/sessions/-tmp/d1.jsonl',
      [['assistant', { inputTokens: 10, outputTokens: 5, cacheReadTokens: 2, cacheWriteTokens: 1 }]]],
  ])('%s keeps the usage its replies carry', (agent, text, path, expected) => {
    expect(usages(parsed(agent, text, path))).toEqual(expected);
  });

  it('Qwen usage on the last fragment of a reply written in pieces counts for the reply', () => {
    const piece = (parts: object[], extra: object) =>
      ({ uuid: 'a1', parentUuid: 'u1', sessionId: QWEN_ID, timestamp: '2026-08-17T13:00:05.000Z', type: 'assistant', ...extra, message: { role: 'model', parts } });
    const text = lines(
      { uuid: 'u1', parentUuid: null, sessionId: QWEN_ID, timestamp: '2026-08-17T13:00:04.000Z', type: 'user', message: { role: 'user', parts: [{ text: 'Go.' }] } },
      piece([{ text: 'Thinking it over.', thought: true }], {}),
      piece([{ text: 'Done.' }], { model: 'm', usageMetadata: { promptTokenCount: 12, candidatesTokenCount: 4 } }),
    );
    expect(usages(parsed('qwen', text, `/h/q/${QWEN_ID}.jsonl`))).toEqual([['assistant', { model: 'm', inputTokens: 12, outputTokens: 4 }]]);
  });

  it('an empty usage record counts nothing', () => {
    const empty = QWEN_REWOUND.replace(/"usageMetadata":\{[^}]*\}/, '"usageMetadata":{}');
    expect(usages(parsed('qwen', empty, `/h/q/${QWEN_ID}.jsonl`))).toEqual([]);
  });
});

describe('Factory Droid stream-json', () => {
  it('shows an error record as a note after the reply', () => {
    const session = parsed('droid', DROID_STREAM, '/h/.factory/sessions/-tmp/d1.jsonl');
    expect(session.messages.map((m) => [m.role, m.text])).toEqual([
      ['user', 'Do thing'],
      ['assistant', 'Done'],
      ['system', 'Authentication failed. Set FACTORY_API_KEY.'],
    ]);
  });
});

describe('folders', () => {
  it('a rewound Qwen session is in the folder its live branch went on in', () => {
    const session = parsed('qwen', QWEN_REWOUND, `/h/.qwen/projects/-tmp-new-project/chats/${QWEN_ID}.jsonl`);
    expect([session.cwd, session.project]).toEqual(['/tmp/new-project', 'new-project']);
    expect(session.messages.map((m) => m.text)).toEqual(['Begin.', 'Continue.', 'Active answer.']);
  });

  it.each([
    ['model_config.cwd', { model_config: { cwd: '/home/u/Codex-History' } }, '/home/u/Codex-History'],
    ['model_config as JSON text', { model_config: '{"cwd":"/home/u/notes"}' }, '/home/u/notes'],
    ['cwd before model_config', { cwd: '/home/u/first', model_config: { cwd: '/home/u/second' } }, '/home/u/first'],
  ])('an older Hermes session file takes its folder from %s', (_, fields, cwd) => {
    const file = JSON.stringify({
      session_id: '20260429_x', session_start: '2026-04-29T20:05:00.000Z', last_updated: '2026-04-29T20:05:12.000Z',
      ...fields, messages: [{ role: 'user', content: 'Check the directory.' }, { role: 'assistant', content: 'It is fine.' }],
    });
    expect(parsed('hermes', file, '/h/.hermes/sessions/session_20260429_x.json').cwd).toBe(cwd);
  });
});

describe('DeepSeek Harness, version 4', () => {
  const V4 = fixture('dsh/session.v4.jsonl');

  it('reads dispatched calls with their results, names results after their calls and notes a failed turn once', () => {
    const session = parsed('dsh', V4, '/h/.dsh/sessions/s/session.v4.jsonl');
    expect(session.messages.map((m) => [m.role, m.toolName ?? '', m.text, m.toolInput ?? '', m.thinking ?? '', m.failed ?? false])).toEqual([
      ['user', '', 'Where is the total computed?', '', '', false],
      ['assistant', '', '', '', 'Search first.', false],
      ['tool', 'read_file', '', '{"path":"a.ts"}', '', false],
      ['tool', 'read_file', 'export const total = 1;', '', '', false],
      ['tool', 'grep', 'a.ts:1\nb.ts:9', '{"pattern":"total"}', '', false],
      ['tool', 'run_python', 'ZeroDivisionError', '{"code":"1/0"}', '', true],
      ['tool', 'grep', 'a.ts:1', '', '', false],
      ['assistant', '', 'In a.ts.', '', '', false],
      ['user', '', 'And b.ts?', '', '', false],
      ['system', '', 'rate limited', '', '', false],
      ['user', '', 'Try again.', '', '', false],
      ['system', '', 'provider route has no credential', '', '', false],
    ]);
  });
});

describe('Factory Droid stream-json results', () => {
  it.each([
    ['a zero exit code', { stdout: 'hi\n', exitCode: 0 }, {}, [false, undefined]],
    ['a non-zero exit code', { stdout: '', stderr: 'no such file', exitCode: 2 }, {}, [true, 2]],
    ['isError on the record', 'denied', { isError: true }, [true, undefined]],
  ])('flags a failed call by %s', (_, value, extra, expected) => {
    const text = lines(
      { type: 'message', timestamp: '2025-12-26T00:00:00.000Z', role: 'user', text: 'Run it' },
      { type: 'tool_call', timestamp: '2025-12-26T00:00:01.000Z', toolCallId: 'c1', toolName: 'Shell', parameters: { command: 'cat x' } },
      { type: 'tool_result', timestamp: '2025-12-26T00:00:02.000Z', toolCallId: 'c1', value, ...extra },
    );
    const result = parsed('droid', text, '/h/.factory/sessions/-tmp/d2.jsonl').messages.at(-1);
    expect([result?.failed ?? false, result?.exitCode]).toEqual(expected);
  });
});

describe('Kimi Code, older sessions', () => {
  const WIRE = '/h/.kimi/sessions/project-hash/session-1/wire.jsonl';
  const MARKS = fixture('kimi/older-marks/wire.jsonl');
  const CONTEXT = fixture('kimi/older-marks/context.jsonl');
  const STATE = fixture('kimi/older-marks/state.json').trim();
  const kimi = (wire: string, options: { contextText?: string; sidecarText?: string }) => {
    const session = parseSession('kimi', wire, WIRE, options).session;
    return session && { title: session.title, startedAt: session.startedAt, rows: session.messages.map((m) => [m.role, m.toolName ?? '', m.text, m.toolInput ?? '', m.thinking ?? '', m.timestamp]) };
  };

  it('reads the conversation beside a log of turn marks, titled by the custom title and dated by the marks', () => {
    const at = '2026-02-02T02:40:00.000Z';
    expect(kimi(MARKS, { contextText: CONTEXT, sidecarText: STATE })).toEqual({
      title: 'Implement Kimi provider',
      startedAt: at,
      rows: [
        ['user', '', 'Add a Kimi provider', '', '', at],
        ['assistant', '', 'I will inspect the provider registry.', '', 'Inspect the registry first.', at],
        ['tool', 'Shell', '', '{"command":"rg provider"}', '', at],
        ['tool', 'Shell', 'src/providers/mod.rs', '', '', at],
        ['assistant', '', 'The provider registry is in Rust.', '', '', at],
      ],
    });
  });

  it.each([
    ['an empty custom title falls back to the first prompt', { ...JSON.parse(STATE), custom_title: '' }, 'Add a Kimi provider'],
    ['no state file', undefined, 'Add a Kimi provider'],
  ])('%s', (_, state, title) => {
    expect(kimi(MARKS, { contextText: CONTEXT, sidecarText: state && JSON.stringify(state) })?.title).toBe(title);
  });

  it('shows no row for a bare call mark, and a wire log with content wins over the context', () => {
    expect(kimi(MARKS, {})).toBeNull();
    const wire = lines(
      { timestamp: 1770000000.0, message: { type: 'TurnBegin', payload: { user_input: 'From the wire' } } },
      { timestamp: 1770000001.0, message: { type: 'ToolCall' } },
      { timestamp: 1770000002.0, message: { type: 'ContentPart', payload: { type: 'text', text: 'Wire answer' } } },
    );
    expect(kimi(wire, { contextText: CONTEXT })?.rows.map((r) => r[2])).toEqual(['From the wire', 'Wire answer']);
  });
});
