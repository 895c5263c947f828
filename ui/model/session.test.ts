import { describe, expect, it } from 'vitest';
import { AGENTS, AGENT_IDS, PARSER_VERSION } from './session';

describe('agent registry', () => {
  it('lists the agents in their fixed order', () => {
    expect(AGENTS.map((a) => a.id)).toEqual([...AGENT_IDS]);
    expect(AGENT_IDS).toEqual([
      'claude-code', 'codex', 'cursor', 'antigravity', 'workbuddy', 'opencode',
      'openclaw', 'dsh', 'codebuddy', 'kimi', 'gemini', 'copilot',
      'cline', 'roo-code', 'pi', 'goose', 'qwen', 'droid', 'continue', 'crush', 'hermes', 'zed', 'aider', 'amp',
      'openclaude', 'qoder', 'ohmypi', 'gptme', 'vibe', 'grok', 'iflow', 'kiro', 'deepseek-tui',
      'vscode-copilot', 'kilo', 'trae-cli',
    ]);
    expect(AGENTS.find((a) => a.id === 'claude-code')?.iconColor).toBeUndefined();
    expect(AGENTS.find((a) => a.id === 'workbuddy')?.iconColor).toBe('var(--text)');
    expect(PARSER_VERSION).toBe(9);
  });
});
