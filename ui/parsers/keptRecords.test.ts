// Records of Pi, Qwen Code, Factory Droid and Hermes Agent that used to be
// passed over: their token usage, a failed run's error, the folder a
// rewound Qwen session went on in and the folder Hermes keeps in its model
// settings.

import { describe, expect, it } from 'vitest';
import type { AgentId, MessageUsage, Session } from '../model/session';
import { parseSession } from './index';

function parsed(agent: AgentId, text: string, filePath: string): Session {
  const session = parseSession(agent, text, filePath).session;
  if (!session) throw new Error(`${filePath} gave no session`);
  return session;
}

const lines = (...records: object[]) => records.map((r) => JSON.stringify(r)).join('\n');
const usages = (session: Session) => session.messages.filter((m) => m.usage).map((m) => [m.role, m.usage]);

const PI = lines(
  { type: 'session', version: 3, id: 's1', timestamp: '2026-05-12T01:02:00.000Z', cwd: '/home/u/pi-app' },
  { type: 'message', id: 'a1', parentId: null, timestamp: '2026-05-12T01:02:01.000Z', message: { role: 'user', content: [{ type: 'text', text: 'what does hello.py print?' }] } },
  {
    type: 'message', id: 'a2', parentId: 'a1', timestamp: '2026-05-12T01:02:02.000Z',
    message: {
      role: 'assistant', model: 'pi-model', content: [{ type: 'text', text: 'A greeting.' }],
      usage: { input: 12, output: 7, cacheRead: 30, cacheWrite: 4, totalTokens: 53, cost: { input: 0.001, output: 0.002, total: 0.003 } },
    },
  },
);

const QWEN_ID = '019f0000-0000-7000-8000-000000000004';
const qwen = (uuid: string, parentUuid: string | null, type: string, cwd: string, extra: object) =>
  ({ uuid, parentUuid, sessionId: QWEN_ID, timestamp: `2026-08-17T13:00:0${uuid.slice(-1)}.000Z`, type, cwd, ...extra });
// A rewind back to the first prompt; the turns after it ran in another folder.
const QWEN_REWOUND = lines(
  qwen('q1', null, 'user', '/tmp/old-project', { message: { role: 'user', parts: [{ text: 'Begin.' }] } }),
  qwen('q2', 'q1', 'assistant', '/tmp/old-project', { model: 'dead-model', message: { role: 'model', parts: [{ text: 'Discarded answer.' }] } }),
  qwen('q3', 'q1', 'system', '/tmp/new-project', { subtype: 'rewind', systemPayload: { targetUuid: 'q1' } }),
  qwen('q4', 'q3', 'user', '/tmp/new-project', { message: { role: 'user', parts: [{ text: 'Continue.' }] } }),
  qwen('q5', 'q4', 'assistant', '/tmp/new-project', {
    model: 'live-model',
    usageMetadata: { promptTokenCount: 120, candidatesTokenCount: 4, cachedContentTokenCount: 100, thoughtsTokenCount: 9 },
    message: { role: 'model', parts: [{ text: 'Active answer.' }] },
  }),
  qwen('q6', 'q5', 'system', '/tmp/artifact-project', { subtype: 'session_artifact_snapshot', systemPayload: {} }),
);

const DROID_STREAM = lines(
  { type: 'message', session_id: 'd1', timestamp: '2025-12-26T00:00:00.000Z', role: 'user', text: 'Do thing' },
  {
    type: 'completion', session_id: 'd1', timestamp: '2025-12-26T00:00:03.000Z', finalText: 'Done',
    usage: { input_tokens: 10, output_tokens: 5, cache_read_input_tokens: 2, cache_creation_input_tokens: 1 },
  },
  { type: 'error', source: 'cli', message: 'Authentication failed. Set FACTORY_API_KEY.', timestamp: 1767812644100, session_id: 'd1' },
);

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
