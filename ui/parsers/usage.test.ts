// Token usage as each agent logs it, summed per session: one fixture per
// agent in the agent's own shape, with the response an agent repeats over
// several records counted once.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { sessionUsage } from '../insights/figures';
import type { AgentId } from '../model/session';
import { parseSession } from './index';

const fixture = (name: string) => fileURLToPath(new URL(`./fixtures/${name}`, import.meta.url));

const cases: [AgentId, string, ReturnType<typeof sessionUsage>][] = [
  [
    'claude-code',
    'claude-code/usage.jsonl',
    { tokens: { inputTokens: 20, outputTokens: 60, cacheReadTokens: 6500, cacheWriteTokens: 500, reasoningTokens: null }, costUsd: null, models: ['claude-opus-5', 'claude-sonnet-5'] },
  ],
  [
    'codex',
    'codex/usage.jsonl',
    { tokens: { inputTokens: 600, outputTokens: 40, cacheReadTokens: 1600, cacheWriteTokens: null, reasoningTokens: 20 }, costUsd: null, models: ['gpt-5.2'] },
  ],
  [
    'gemini',
    'gemini/usage.json',
    { tokens: { inputTokens: 550, outputTokens: 35, cacheReadTokens: 1300, cacheWriteTokens: null, reasoningTokens: 12 }, costUsd: null, models: ['gemini-3-pro'] },
  ],
  [
    'opencode',
    'opencode/usage.json',
    { tokens: { inputTokens: 350, outputTokens: 85, cacheReadTokens: 2000, cacheWriteTokens: 100, reasoningTokens: 10 }, costUsd: 0.0125, models: ['claude-sonnet-5'] },
  ],
  [
    'copilot',
    'copilot/session-state/7c1d2e3f-1111-4a1b-9c2d-3e4f5a6b7c8d/events.jsonl',
    { tokens: { inputTokens: null, outputTokens: 21, cacheReadTokens: null, cacheWriteTokens: null, reasoningTokens: null }, costUsd: null, models: ['gpt-5-mini', 'claude-haiku-4.5'] },
  ],
  [
    'kimi',
    'kimi/usage.jsonl',
    { tokens: { inputTokens: 1000, outputTokens: 38, cacheReadTokens: 8900, cacheWriteTokens: 0, reasoningTokens: null }, costUsd: null, models: ['kimi-k2.7-code'] },
  ],
];

describe('token usage per agent', () => {
  it.each(cases)('%s: %s', (agent, name, expected) => {
    const path = fixture(name);
    const { session } = parseSession(agent, readFileSync(path, 'utf8'), path);
    expect(session).not.toBeNull();
    expect(sessionUsage(session!.messages)).toEqual(expected);
    // Usage sits on replies only, never on the user's prompts or tool output.
    for (const message of session!.messages) {
      if (message.usage) expect(message.role === 'assistant' || (message.role === 'tool' && message.toolInput !== undefined)).toBe(true);
    }
  });

  it('logs that state no usage give none, never zero', () => {
    const path = fixture('claude-code/usage.jsonl');
    const text = readFileSync(path, 'utf8').replace(/,"usage":\{[^}]*\}/g, '');
    expect(sessionUsage(parseSession('claude-code', text, path).session!.messages)).toBeNull();
  });
});

// The rules that make each response count once, in the record shapes the
// agents write.
describe('counting each response once', () => {
  const lines = (records: object[]) => records.map((r) => JSON.stringify(r)).join('\n');
  const claudeReply = (at: string, id: string, requestId: string, usage: object, text = 'part') => ({
    type: 'assistant',
    sessionId: 'u1',
    timestamp: at,
    requestId,
    message: { id, model: 'claude-sonnet-4-5', role: 'assistant', content: [{ type: 'text', text }], usage },
  });
  const claudePrompt = (at: string) => ({ type: 'user', sessionId: 'u1', timestamp: at, message: { role: 'user', content: 'go' } });
  const parseClaude = (records: object[]) => parseSession('claude-code', lines(records), '/h/.claude/projects/p/u1.jsonl').session!;

  it('a streamed Claude response counts its final figures, not its first', () => {
    const session = parseClaude([
      claudePrompt('2025-06-02T09:00:00.000Z'),
      claudeReply('2025-06-02T09:00:01.000Z', 'msg_S', 'req_S', { input_tokens: 9, output_tokens: 2 }),
      claudeReply('2025-06-02T09:00:02.000Z', 'msg_S', 'req_S', { input_tokens: 9, output_tokens: 200 }),
      claudeReply('2025-06-02T09:00:03.000Z', 'msg_S', 'req_S', { input_tokens: 9, output_tokens: 517 }),
    ]);
    expect(sessionUsage(session.messages)?.tokens).toMatchObject({ inputTokens: 9, outputTokens: 517 });
    const withUsage = session.messages.filter((m) => m.usage);
    expect(withUsage).toHaveLength(1);
    expect(withUsage[0].usage).toMatchObject({ responseId: 'msg_S', requestId: 'req_S' });
  });

  it('one-hour cache writes are kept apart as part of the writes', () => {
    const session = parseClaude([
      claudePrompt('2025-06-02T09:00:00.000Z'),
      claudeReply('2025-06-02T09:00:01.000Z', 'msg_H', 'req_H', {
        input_tokens: 1,
        output_tokens: 1,
        cache_creation_input_tokens: 300,
        cache_creation: { ephemeral_5m_input_tokens: 100, ephemeral_1h_input_tokens: 200 },
      }),
    ]);
    expect(session.messages.find((m) => m.usage)?.usage).toMatchObject({ cacheWriteTokens: 300, cacheWrite1hTokens: 200 });
  });

  it('a Codex rollout with running totals only counts their differences, ignoring a total that goes down', () => {
    const turn = (n: number, input: number) => [
      { timestamp: `2025-06-02T10:0${n}:00.000Z`, type: 'response_item', payload: { type: 'message', role: 'user', content: [{ type: 'input_text', text: `q${n}` }] } },
      { timestamp: `2025-06-02T10:0${n}:01.000Z`, type: 'response_item', payload: { type: 'message', role: 'assistant', content: [{ type: 'output_text', text: `a${n}` }] } },
      { timestamp: `2025-06-02T10:0${n}:02.000Z`, type: 'event_msg', payload: { type: 'token_count', info: { total_token_usage: { input_tokens: input, output_tokens: input / 10 } } } },
    ];
    const records = [
      { timestamp: '2025-06-02T10:00:00.000Z', type: 'session_meta', payload: { id: 'c1', cwd: '/w' } },
      { timestamp: '2025-06-02T10:00:00.000Z', type: 'turn_context', payload: { cwd: '/w', model: 'gpt-5' } },
      ...turn(1, 100),
      // The same total again: the event repeated.
      { timestamp: '2025-06-02T10:01:03.000Z', type: 'event_msg', payload: { type: 'token_count', info: { total_token_usage: { input_tokens: 100, output_tokens: 10 } } } },
      ...turn(2, 250),
      ...turn(3, 200),
      ...turn(4, 300),
    ];
    const session = parseSession('codex', lines(records), '/h/.codex/sessions/rollout-1.jsonl').session!;
    expect(sessionUsage(session.messages)?.tokens).toMatchObject({ inputTokens: 100 + 150 + 100, outputTokens: 10 + 15 + 10 });
  });
});
