// The agent's own id for a session, for every format that names one: the
// archive matches a moved file by it, and a sub-agent's rollout names its
// parent by it.

import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { AGENT_SESSION_ID_LIMIT } from '../model/session';
import { parseSession } from './index';

const fixture = (name: string): string => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8');

describe("the agent's own session id", () => {
  it.each([
    ['claude-code', 'claude-code/notes-and-errors.jsonl', '/h/.claude/projects/-p/x.jsonl', '4f1e2d3c-0000-4b5a-8c7d-112233445566'],
    ['codex', 'codex/rollout-2026-01-12T09-00-00-current.jsonl', '/h/.codex/sessions/r.jsonl', '019b6f10-2222-7a00-8000-00000000c0de'],
    ['gemini', 'gemini/session-doc.json', '/h/.gemini/tmp/p/chats/session-doc.json', 's-2025-01-16'],
    ['gemini', 'gemini/session-lines.jsonl', '/h/.gemini/tmp/p/chats/session-lines.jsonl', 's-lines'],
    ['pi', 'pi/2026-05-01T09-00-00-000Z_3f6c.jsonl', '/h/.pi/agent/sessions/p/s.jsonl', '0b7e1c7a-3f6c-4d0e-9a51-2f1f4f9a7c11'],
    [
      'copilot',
      'copilot/session-state/7e2f0a9b-1111-4c2d-8e3f-405162738495/events.jsonl',
      '/h/.copilot/session-state/7e2f0a9b-1111-4c2d-8e3f-405162738495/events.jsonl',
      '7e2f0a9b-1111-4c2d-8e3f-405162738495',
    ],
    ['copilot', 'copilot/session.json', 'copilot:/h/db#6f1c', '6f1c2d3e-aaaa-4bbb-8ccc-000000000001'],
    ['opencode', 'opencode/session.json', 'opencode:/h/db#ses_health01', 'ses_health01'],
    ['kimi', 'kimi/wire.jsonl', '/h/.kimi/sessions/ab12/0c9d-session/wire.jsonl', '0c9d-session'],
    ['kimi', 'kimi/wire.jsonl', '/h/.kimi-code/sessions/wd_p/session_1bcb/agents/main/wire.jsonl', 'session_1bcb'],
  ])('%s (%s)', (agent, name, filePath, expected) => {
    const session = parseSession(agent, fixture(name), filePath).session;
    expect(session?.agentSessionId).toBe(expected);
  });

  it('is absent where the format names none', () => {
    const session = parseSession('claude-code', fixture('claude-code/session.jsonl'), '/h/.claude/projects/-p/s.jsonl').session;
    expect(session).not.toBeNull();
    expect(session?.agentSessionId).toBeUndefined();
  });

  it("takes a Claude session's own id, not the one its sub-agent records repeat", () => {
    const text = [
      '{"type":"user","isSidechain":true,"sessionId":"parent","message":{"role":"user","content":"look around"}}',
      '{"type":"user","sessionId":"own","message":{"role":"user","content":"hello"}}',
    ].join('\n');
    expect(parseSession('claude-code', text, '/h/.claude/projects/-p/own.jsonl').session?.agentSessionId).toBe('own');
  });

  it('cuts an overlong id rather than storing it whole', () => {
    const id = 'x'.repeat(AGENT_SESSION_ID_LIMIT * 50);
    const text = `{"type":"user","sessionId":"${id}","message":{"role":"user","content":"hello"}}`;
    const session = parseSession('claude-code', text, '/h/.claude/projects/-p/s.jsonl').session;
    expect(session?.agentSessionId).toHaveLength(AGENT_SESSION_ID_LIMIT);
  });
});

describe("a Codex sub-agent rollout's parent", () => {
  const meta = (payload: object): string => JSON.stringify({ timestamp: '2026-08-03T10:00:00Z', type: 'session_meta', payload });
  const prompt = JSON.stringify({
    timestamp: '2026-08-03T10:00:01Z',
    type: 'response_item',
    payload: { type: 'message', role: 'user', content: [{ type: 'input_text', text: 'check the tests' }] },
  });
  const parse = (...lines: string[]) => parseSession('codex', [...lines, prompt].join('\n'), '/h/.codex/sessions/child.jsonl').session;

  it.each([
    ['named at the top of the meta', { id: 'child', parent_thread_id: 'parent' }, 'parent'],
    ['named only in the source', { id: 'child', source: { subagent: { thread_spawn: { parent_thread_id: 'parent', depth: 1 } } } }, 'parent'],
    ['absent for a rollout of its own', { id: 'child', source: 'cli' }, undefined],
    ['absent when it is no text', { id: 'child', parent_thread_id: 7, source: { subagent: 'review' } }, undefined],
  ])('%s', (_name, payload, parent) => {
    const session = parse(meta(payload));
    expect(session?.agentSessionId).toBe('child');
    expect(session?.parentAgentSessionId).toBe(parent);
  });

  it('comes from the first meta: later ones belong to the thread it was forked from', () => {
    const session = parse(meta({ id: 'child', parent_thread_id: 'parent' }), meta({ id: 'older', parent_thread_id: 'other' }));
    expect(session?.agentSessionId).toBe('child');
    expect(session?.parentAgentSessionId).toBe('parent');
  });
});
