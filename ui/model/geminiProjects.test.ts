import { describe, expect, it } from 'vitest';
import { matchGeminiProjects, withMatchedProject } from './geminiProjects';
import type { Session, SessionSummaryRow } from './session';
import { sha256Hex } from './sha256';

function row(agent: string, project: string, cwd: string): SessionSummaryRow {
  return {
    sourceKey: `${agent}:${project}:${cwd}`,
    id: `${agent}:${project}:${cwd}`,
    agent,
    title: 't',
    project,
    cwd,
    startedAt: '2026-01-01T00:00:00.000Z',
    updatedAt: '2026-01-01T00:00:00.000Z',
    messageCount: 1,
    userMessageCount: 1,
    codeBlockCount: 0,
    filePath: '/f',
    sourceStamp: '',
    parserVersion: 4,
  };
}

describe('Gemini CLI projects', () => {
  it('hashes UTF-8 text as SHA-256', () => {
    expect(sha256Hex('')).toBe('e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
    expect(sha256Hex('abc')).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
    // Two blocks, and text beyond ASCII.
    expect(sha256Hex('abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq')).toBe(
      '248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1',
    );
    expect(sha256Hex('/home/jürgen/Projekte')).toHaveLength(64);
  });

  it('names a hashed chat folder after the directory another session of the scan names', () => {
    const rows = [
      row('gemini', sha256Hex('/home/u/src/atlas'), ''),
      row('claude-code', 'atlas', '/home/u/src/atlas'),
      // Written with a trailing slash, hashed without.
      row('codex', 'tiles', '/home/u/src/tiles/'),
      row('gemini', sha256Hex('/home/u/src/tiles'), ''),
      row('gemini', sha256Hex('/nowhere'), ''),
      // A folder that records its project is left alone.
      row('gemini', 'atlas', '/home/u/src/atlas'),
    ];
    expect(matchGeminiProjects(rows).map((r) => [r.agent, r.project, r.cwd])).toEqual([
      ['gemini', 'atlas', '/home/u/src/atlas'],
      ['claude-code', 'atlas', '/home/u/src/atlas'],
      ['codex', 'tiles', '/home/u/src/tiles/'],
      ['gemini', 'tiles', '/home/u/src/tiles'],
      ['gemini', sha256Hex('/nowhere'), ''],
      ['gemini', 'atlas', '/home/u/src/atlas'],
    ]);
  });

  it('gives back the same list when there is nothing to match', () => {
    const rows = [row('claude-code', 'atlas', '/home/u/src/atlas'), row('gemini', sha256Hex('/x'), '')];
    expect(matchGeminiProjects(rows)).toBe(rows);
    const none = [row('claude-code', 'atlas', '/home/u/src/atlas')];
    expect(matchGeminiProjects(none)).toBe(none);
  });

  it('gives a session read again the directory its row was matched to, and nothing else', () => {
    const hash = sha256Hex('/home/u/src/atlas');
    const parsedSession = (agent: string, project: string, cwd: string) =>
      ({ ...row(agent, project, cwd), messages: [] }) as unknown as Session;
    const [matched] = matchGeminiProjects([row('gemini', hash, ''), row('codex', 'atlas', '/home/u/src/atlas')]);
    expect(withMatchedProject(parsedSession('gemini', hash, ''), matched)).toMatchObject({ project: 'atlas', cwd: '/home/u/src/atlas' });
    // Unmatched, not a hash, or already placed: the session as it was.
    for (const [session, summary] of [
      [parsedSession('gemini', hash, ''), row('gemini', hash, '')],
      [parsedSession('gemini', 'site', ''), row('gemini', 'atlas', '/home/u/src/atlas')],
      [parsedSession('gemini', 'web', '/srv/web'), row('gemini', 'atlas', '/home/u/src/atlas')],
      [parsedSession('codex', hash, ''), row('codex', 'atlas', '/home/u/src/atlas')],
    ] as const) {
      expect(withMatchedProject(session, summary)).toBe(session);
    }
  });
});
