// Pi, Qwen Code and Factory Droid: logs whose entries form a tree, where only
// the branch that ends at the latest turn is the conversation.

import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { AgentId, Session } from '../model/session';
import { parseSession } from './index';

const fixture = (name: string) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8');

function parsed(agent: AgentId, text: string, filePath: string): Session {
  const session = parseSession(agent, text, filePath).session;
  if (!session) throw new Error(`${filePath} gave no session`);
  return session;
}

const rows = (session: Session) =>
  session.messages.map((m) => [m.role, m.toolName ?? '', m.text, m.toolInput ?? '', m.thinking ?? '']);

const QWEN_ID = '5b2f0d9e-1c3a-4e7b-9f00-0000000000a1';
const QWEN = `/h/.qwen/projects/-home-u-ci-tools/chats/${QWEN_ID}.jsonl`;

describe('Pi', () => {
  const session = parsed('pi', fixture('pi/2026-05-01T09-00-00-000Z_3f6c.jsonl'), '/h/.pi/agent/sessions/--home-u--/s.jsonl');

  it('reads the active branch: calls, results, commands the user ran and compactions; the rewound answer is gone', () => {
    expect(rows(session)).toEqual([
      ['user', '', 'Why does login fail after the token refresh?', '', ''],
      ['tool', 'bash', '', '{"command":"grep -rn refresh src"}', ''],
      ['assistant', '', '', '', 'Check where the token is cached.'],
      ['tool', 'bash', 'src/session.ts:41: cache.set(old)', '', ''],
      ['tool', 'bash', '1 failing\n(exit 1)', 'npm test', ''],
      ['system', '', 'Found the stale cache write in session.ts.', '', ''],
      ['assistant', '', 'session.ts caches the old token; store the refreshed one.', '', ''],
    ]);
    expect(session).toMatchObject({ title: 'Token refresh bug', project: 'auth-service', startedAt: '2026-05-01T09:00:00.000Z' });
  });

  it('reads every entry of an older log without ids, and titles by the prompt without a name', () => {
    const v1 = [
      '{"type":"session","id":"s","timestamp":"2025-01-01T00:00:00Z","cwd":"/w/app"}',
      '{"type":"message","timestamp":"2025-01-01T00:00:01Z","message":{"role":"user","content":"Explain the build cache"}}',
      '{"type":"message","timestamp":"2025-01-01T00:00:02Z","message":{"role":"assistant","content":[{"type":"text","text":"It keys on inputs."}]}}',
    ].join('\n');
    expect(parsed('pi', v1, '/f.jsonl')).toMatchObject({ title: 'Explain the build cache', messageCount: 2, project: 'app' });
  });
});

describe('Qwen Code', () => {
  const session = parsed('qwen', fixture(`qwen/${QWEN_ID}.jsonl`), QWEN);

  it('follows the branch past a rewind, merges fragments of one record, splits glued records and leaves other sessions out', () => {
    expect(rows(session)).toEqual([
      ['user', '', 'why is CI red on main?', '', ''],
      ['tool', 'read_file', '', '{"path":"ci.log"}', ''],
      ['tool', 'read_file', 'lint: 3 errors', '', ''],
      ['assistant', '', 'Lint fails on three unused imports.', '', 'Look at the job log first.'],
      // A background notice is no prompt.
      ['system', '', 'Background job finished.', '', ''],
    ]);
    expect(session).toMatchObject({ title: 'CI lint failure', userMessageCount: 1, project: 'ci-tools', updatedAt: '2026-08-01T10:00:10.000Z' });
  });

  it('matches a compact session id in the file name, and drops a title left on a dead branch', () => {
    const compact = QWEN.replace(QWEN_ID, QWEN_ID.replace(/-/g, ''));
    expect(parsed('qwen', fixture(`qwen/${QWEN_ID}.jsonl`), compact).messageCount).toBe(5);
    const deadTitle = fixture(`qwen/${QWEN_ID}.jsonl`).replace('"parentUuid":"q7","sessionId":"5b2f0d9e-1c3a-4e7b-9f00-0000000000a1","timestamp":"2026-08-01T10:00:08', '"parentUuid":"q2","sessionId":"5b2f0d9e-1c3a-4e7b-9f00-0000000000a1","timestamp":"2026-08-01T10:00:08');
    expect(parsed('qwen', deadTitle, QWEN).title).toBe('why is CI red on main?');
  });
});

describe('Factory Droid', () => {
  it.each<[string, string, Partial<Session>, string[][]]>([
    ['the session store', fixture('droid/9a1d3c4e-5f60-4a7b-8c9d-0e1f2a3b4c5d.jsonl'),
      { title: 'Fix login redirect', project: 'web-app', userMessageCount: 1 },
      [
        ['user', '', 'Login redirects to /undefined after signing in', '', ''],
        ['tool', 'Execute', '', '{"command":"npm test -- login"}', ''],
        ['assistant', '', 'Running the tests.', '', ''],
        ['tool', 'Execute', "Expected '/home', got '/undefined'", '', ''],
        ['assistant', '', '`returnTo` is read before the query is parsed; fixed the order.', '', ''],
      ]],
    // A numeric version and messages without parents still read.
    ['a drifted store', '{"type":"session_start","id":"d","title":"","version":2,"cwd":"/tmp/x"}\n{"type":"message","id":"m1","timestamp":"2025-12-26T00:00:00.000Z","message":{"role":"user","content":[{"type":"text","text":"Do the thing now"}]}}\n{"type":"message","id":"m2","timestamp":"2025-12-26T00:00:01.000Z","message":{"role":"assistant","content":[{"type":"text","text":"Ok"}]}}',
      { title: 'Do the thing now', project: 'x' },
      [['user', '', 'Do the thing now', '', ''], ['assistant', '', 'Ok', '', '']]],
    ['saved stream output', '{"type":"message","timestamp":"2025-12-26T00:00:00.000Z","role":"user","text":"Do thing please"}\n{"type":"tool_call","timestamp":"2025-12-26T00:00:01.000Z","toolCallId":"c1","toolName":"Shell","parameters":{"command":"echo hi"}}\n{"type":"tool_result","timestamp":"2025-12-26T00:00:02.000Z","toolCallId":"c1","value":{"stdout":"hi\\n","exitCode":0}}\n{"type":"completion","timestamp":"2025-12-26T00:00:03.000Z","finalText":"Done"}',
      { title: 'Do thing please' },
      [['user', '', 'Do thing please', '', ''], ['tool', 'Shell', '', '{"command":"echo hi"}', ''], ['tool', 'Shell', 'hi\n', '', ''], ['assistant', '', 'Done', '', '']]],
  ])('reads %s', (_name, text, expected, messages) => {
    const session = parsed('droid', text, '/h/.factory/sessions/-home-u-web-app/s.jsonl');
    expect(session).toMatchObject(expected);
    expect(rows(session)).toEqual(messages);
  });
});
