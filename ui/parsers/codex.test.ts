import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { parseCodex } from './codex';

const text = readFileSync(new URL('./fixtures/codex/rollout-2025-02-01.jsonl', import.meta.url), 'utf8');
const lines = (...records: unknown[]) => records.map((r) => JSON.stringify(r)).join('\n');

describe('Codex parser', () => {
  const result = parseCodex(text, '/r/rollout.jsonl', {});
  const session = result.session!;

  it('keeps messages, calls and reasoning, drops outputs and other events', () => {
    expect(session.messages.map((m) => [m.id, m.role, m.toolName ?? '', m.toolInput ?? '', m.thinking ?? '', m.text])).toEqual([
      // Injected context stays in the text; it only never becomes the title.
      ['codex-0', 'user', '', '', '', '<environment_context>\n  <cwd>/work/app</cwd>\n</environment_context>'],
      ['codex-1', 'user', '', '', '', 'List the files in the repo'],
      ['codex-2', 'assistant', '', '', 'a\nb', ''],
      // A text argument is kept as written, an object one as compact JSON.
      ['codex-3', 'tool', 'shell', '{"command":["ls"]}', '', ''],
      // "developer" becomes an assistant; the agent_message echo is not merged.
      ['codex-4', 'assistant', '', '', '', 'Two files:\n```\na.txt\nb.txt\n```'],
      ['codex-5', 'assistant', '', '', '', 'Two files.'],
      ['codex-6', 'tool', 'function_call', '{"path":"a.txt","mode":"r"}', '', ''],
      ['codex-7', 'tool', 'noop', '""', '', ''],
      ['codex-8', 'user', '', '', '', ''],
      ['codex-9', 'assistant', '', '', '', 'A top-level record in the plain shape'],
    ]);
    expect(session.messages[4].codeBlocks).toEqual([{ lang: 'text', code: 'a.txt\nb.txt\n' }]);
    expect(result.skippedLines).toBe(1);
  });

  it('assembles the session from the last meta record and the ts fallback', () => {
    expect(session).toMatchObject({
      id: 'codex:/r/rollout.jsonl',
      agent: 'codex',
      title: 'List the files in the repo',
      cwd: '/work/app',
      project: 'app',
      startedAt: '2025-02-01T09:00:00.000Z',
      updatedAt: '2025-02-01T09:00:13.000Z',
      messageCount: 10,
      userMessageCount: 3,
    });
    expect(session.messages[6].timestamp).toBe('2025-02-01T09:00:09.000Z');
  });

  it('embeds the image of an image-only user message only with media "embedded"', () => {
    expect(session.messages[8].images).toBeUndefined();
    const embedded = parseCodex(text, '/r/rollout.jsonl', { media: 'embedded' }).session!;
    expect(embedded.messages[8].images).toMatchObject([{ id: 'codex-8-image-0', status: 'embedded', mime: 'image/png' }]);
  });

  it('writes absent or null arguments as two quotation marks', () => {
    const source = lines({ payload: { type: 'function_call', name: 'a', arguments: null } }, { payload: { type: 'function_call', name: 'b', arguments: '' } });
    expect(parseCodex(source, '/f', {}).session!.messages.map((m) => m.toolInput)).toEqual(['""', '']);
  });

  it.each<[string, string, object | null]>([
    [
      'a meta record at the top level, and an empty cwd from a later one wins',
      lines(
        { type: 'session_meta', cwd: '/top/level' },
        { type: 'message', role: 'user', content: 'Question number one' },
        { type: 'session_meta', payload: { working_directory: '' } },
      ),
      { cwd: '', project: 'Unknown project', title: 'Question number one' },
    ],
    [
      'message text falls back to the message member',
      lines({ payload: { type: 'message', role: 'system', content: [], message: 'Fallback text here' } }),
      { title: 'Fallback text here', userMessageCount: 0 },
    ],
    ['an empty message, an output and a token count yield nothing', lines(
      { payload: { type: 'message', role: 'user', content: '' } },
      { payload: { type: 'function_call_output', output: 'x' } },
      { type: 'event_msg', payload: { type: 'token_count', role: 'assistant', content: 'x' } },
    ), null],
  ])('%s', (_name, source, expected) => {
    const parsed = parseCodex(source, '/f', {}).session;
    if (expected === null) expect(parsed).toBeNull();
    else expect(parsed).toMatchObject(expected);
  });
});
