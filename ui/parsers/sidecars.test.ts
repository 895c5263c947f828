import { describe, expect, it } from 'vitest';
import { emptyParseResult } from '../model/session';
import { contextPath, sidecarPath, withSidecars, type SidecarTask } from './sidecars';

describe('files beside a log', () => {
  it.each([
    ['kimi', '/h/.kimi-code/sessions/wd_1/session_2/agents/main/wire.jsonl', '/h/.kimi-code/sessions/wd_1/session_2/state.json'],
    ['kimi', '/h/.kimi/sessions/3f2a/9b1c/wire.jsonl', '/h/.kimi/sessions/3f2a/9b1c/state.json'],
    ['kimi', '/h/.kimi/sessions/3f2a/notes.jsonl', undefined],
    ['gemini', '/h/.gemini/tmp/0a1b/chats/session-1.json', '/h/.gemini/tmp/0a1b/.project_root'],
    ['gemini', '/h/.gemini/tmp/0a1b/session-1.json', undefined],
    ['claude-code', '/h/.claude/projects/p/s.jsonl', undefined],
  ])('%s %s', (agent, filePath, expected) => {
    expect(sidecarPath(agent, filePath)).toBe(expected);
  });

  it.each([
    ['kimi', '/h/.kimi/sessions/3f2a/9b1c/wire.jsonl', '/h/.kimi/sessions/3f2a/9b1c/context.jsonl'],
    ['kimi', '/h/.kimi-code/sessions/wd_1/session_2/agents/main/wire.jsonl', undefined],
    ['kimi', '/h/.kimi/sessions/3f2a/9b1c/context.jsonl', undefined],
    ['codex', '/h/.codex/sessions/wire.jsonl', undefined],
  ])('the conversation beside %s %s', (agent, filePath, expected) => {
    expect(contextPath(agent, filePath)).toBe(expected);
  });

  it('hands the file to the parse when it can be read, and parses without it when it cannot', async () => {
    const seen: SidecarTask[] = [];
    const files: Record<string, string> = { '/h/.gemini/tmp/a/.project_root': '/home/u/atlas' };
    const parse = withSidecars(
      async (path) => {
        if (path in files) return files[path];
        throw 'No such file or directory';
      },
      async (task) => {
        seen.push(task);
        return emptyParseResult();
      },
    );
    const task = (agent: SidecarTask['agent'], filePath: string): SidecarTask => ({ agent, text: '', filePath, options: { media: 'none' } });
    await parse(task('gemini', '/h/.gemini/tmp/a/chats/session-1.json'));
    await parse(task('gemini', '/h/.gemini/tmp/b/chats/session-1.json'));
    await parse(task('codex', '/h/.codex/sessions/r.jsonl'));
    files['/h/.kimi/sessions/a/b/context.jsonl'] = '{"role":"user","content":"hi"}';
    await parse(task('kimi', '/h/.kimi/sessions/a/b/wire.jsonl'));
    expect(seen.map((t) => t.options)).toEqual([
      { media: 'none', sidecarText: '/home/u/atlas' },
      { media: 'none' },
      { media: 'none' },
      { media: 'none', contextText: '{"role":"user","content":"hi"}' },
    ]);
  });
});
