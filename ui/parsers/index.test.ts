import { describe, expect, it } from 'vitest';
import { AGENT_IDS } from '../model/session';
import { PARSERS, parseSession } from './index';

describe('parseSession', () => {
  it('keys its parsers by agent and hands the source to them', () => {
    expect(Object.keys(PARSERS).every((id) => (AGENT_IDS as readonly string[]).includes(id))).toBe(true);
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

  it('dates sources without timestamps by the file time the caller passes, for every parser', () => {
    const modified = { sourceModifiedAt: '2025-06-01T12:30:00.000Z' };
    // Real Cursor transcripts carry no timestamps at all.
    const cursor = '{"role":"user","message":{"content":[{"type":"text","text":"Refactor the loader"}]}}';
    expect(parseSession('cursor', cursor, '/t.jsonl', modified).session).toMatchObject({
      startedAt: '2025-06-01T12:30:00.000Z',
      updatedAt: '2025-06-01T12:30:00.000Z',
    });
    const claude = '{"type":"user","message":{"role":"user","content":"Undated question"}}';
    expect(parseSession('claude-code', claude, '/c.jsonl', { ...modified, media: 'embedded' }).session?.startedAt).toBe(
      '2025-06-01T12:30:00.000Z',
    );
    // Without a file time the epoch stays, and a dated source keeps its dates.
    expect(parseSession('cursor', cursor, '/t.jsonl').session?.startedAt).toBe('1970-01-01T00:00:00.000Z');
    const dated = '{"timestamp":"2024-02-02T00:00:00Z","type":"message","role":"user","content":"Where is the config?"}';
    expect(parseSession('codex', dated, '/r.jsonl', modified).session?.updatedAt).toBe('2024-02-02T00:00:00.000Z');
  });
});

