import { describe, expect, it } from 'vitest';
import { AGENT_IDS } from '../model/session';
import { PARSERS, parseSession } from './index';

describe('parseSession', () => {
  it('has one parser per agent and hands the source to it', () => {
    expect(Object.keys(PARSERS).sort()).toEqual([...AGENT_IDS].sort());
    const line = '{"type":"message","role":"user","content":"Where is the config?"}';
    expect(parseSession('codex', line, '/r.jsonl').session).toMatchObject({ id: 'codex:/r.jsonl', agent: 'codex' });
  });

  it.each(['nobody', '__proto__', 'toString', 'constructor', ''])('gives the empty result for the unknown agent %j', (agent) => {
    expect(parseSession(agent, '{"role":"user","content":"hello there"}', '/f', { media: 'embedded' })).toEqual({
      session: null,
      warnings: [],
      skippedLines: 0,
    });
  });
});
