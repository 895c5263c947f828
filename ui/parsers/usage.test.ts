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
