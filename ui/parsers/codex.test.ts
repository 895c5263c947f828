import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { parseCodex } from './codex';

const text = readFileSync(new URL('./fixtures/codex/rollout-2025-02-01.jsonl', import.meta.url), 'utf8');
const lines = (...records: unknown[]) => records.map((r) => JSON.stringify(r)).join('\n');

describe('Codex parser', () => {
  const result = parseCodex(text, '/r/rollout.jsonl', {});
  const session = result.session!;

  it('keeps messages, calls with their outputs and reasoning, drops other events', () => {
    expect(session.messages.map((m) => [m.id, m.role, m.toolName ?? '', m.toolInput ?? '', m.thinking ?? '', m.text])).toEqual([
      // A user turn that is only injected context is a note, in plain text.
      ['codex-0', 'system', '', '', '', 'cwd: /work/app'],
      ['codex-1', 'user', '', '', '', 'List the files in the repo'],
      ['codex-2', 'assistant', '', '', 'a\nb', ''],
      // A text argument is kept as written, an object one as compact JSON.
      ['codex-3', 'tool', 'shell', '{"command":["ls"]}', '', ''],
      // The output is named after its call.
      ['codex-4', 'tool', 'shell', '', '', 'a.txt\nb.txt'],
      // "developer" is a note; an agent_message with other words is kept.
      ['codex-5', 'system', '', '', '', 'Two files:\n```\na.txt\nb.txt\n```'],
      ['codex-6', 'assistant', '', '', '', 'Two files.'],
      ['codex-7', 'tool', 'function_call', '{"path":"a.txt","mode":"r"}', '', ''],
      ['codex-8', 'tool', 'noop', '""', '', ''],
      ['codex-9', 'user', '', '', '', ''],
      ['codex-10', 'assistant', '', '', '', 'A top-level record in the plain shape'],
    ]);
    expect(session.messages[5].codeBlocks).toEqual([{ lang: 'text', code: 'a.txt\nb.txt\n' }]);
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
      messageCount: 11,
      userMessageCount: 2,
    });
    expect(session.messages[7].timestamp).toBe('2025-02-01T09:00:09.000Z');
  });

  it('embeds the image of an image-only user message only with media "embedded"', () => {
    expect(session.messages[9].images).toBeUndefined();
    const embedded = parseCodex(text, '/r/rollout.jsonl', { media: 'embedded' }).session!;
    expect(embedded.messages[9].images).toMatchObject([{ id: 'codex-9-image-0', status: 'embedded', mime: 'image/png' }]);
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
      lines({ payload: { type: 'message', role: 'assistant', content: [], message: 'Fallback text here' } }),
      // A reply never names the session.
      { title: 'Codex session', userMessageCount: 0 },
    ],
    ['an empty message, a user message event and a token count yield nothing', lines(
      { payload: { type: 'message', role: 'user', content: '' } },
      { type: 'event_msg', payload: { type: 'user_message', message: 'typed text' } },
      { type: 'event_msg', payload: { type: 'token_count', role: 'assistant', content: 'x' } },
    ), null],
  ])('%s', (_name, source, expected) => {
    const parsed = parseCodex(source, '/f', {}).session;
    if (expected === null) expect(parsed).toBeNull();
    else expect(parsed).toMatchObject(expected);
  });
});

describe('Codex rollouts as current versions write them', () => {
  const current = readFileSync(new URL('./fixtures/codex/rollout-2026-01-12T09-00-00-current.jsonl', import.meta.url), 'utf8');
  const result = parseCodex(current, '/r/current.jsonl', {});
  const session = result.session!;

  it('keeps tool outputs named after their calls, notes for instructions and each reply once', () => {
    expect(session.messages.map((m) => [m.role, m.toolName ?? '', m.text.slice(0, 32)])).toEqual([
      ['system', '', '<permissions instructions>Filesy'],
      ['system', '', 'cwd: /home/li/code/atlas\nshell: '],
      ['user', '', 'Rename the config loader and run'],
      ['assistant', '', ''],
      ['tool', 'apply_patch', ''],
      // An array output by its text content, a text output as written.
      ['tool', 'apply_patch', 'Success. Updated the following f'],
      ['tool', 'shell', ''],
      // A wrapped shell output shows its output; exit code 0 adds no line.
      ['tool', 'shell', '12 passing\n'],
      // No call with that id: the fallback name; an object by its text.
      ['tool', 'tool result', 'late output of an unknown call'],
      // An object without text as its compact JSON.
      ['tool', 'shell', '{"exit_code":1,"stderr":""}'],
      ['assistant', '', 'Renamed `load` to `loadConfig`; '],
      ['user', '', 'Thanks, commit it'],
      // The event came first and absorbs the item; a second item with the
      // same words is a reply of its own.
      ['assistant', '', 'Done.'],
      ['assistant', '', 'Done.'],
      ['user', '', 'And push'],
      // The same words after a new user message are a new reply.
      ['assistant', '', 'Done.'],
    ]);
    expect(session.messages.map((m) => m.id)).toEqual(session.messages.map((_m, i) => `codex-${i}`));
    expect(session.messages[4].toolInput).toBe(
      '*** Begin Patch\n*** Update File: src/config.ts\n-export function load()\n+export function loadConfig()\n*** End Patch\n',
    );
    expect(session.messages[5].codeBlocks).toEqual([]);
    expect(session).toMatchObject({ title: 'Rename the config loader and run the tests', project: 'atlas', userMessageCount: 3, messageCount: 16 });
    expect(result.skippedLines).toBe(0);
  });

  it.each<[string, unknown, string]>([
    ['an absent output', undefined, ''],
    ['a null output', null, ''],
    ['a number', 0, '0'],
    ['an array of texts', ['a', { text: 'b' }], 'a\nb'],
    ['an array without text', [{ type: 'input_image', image_url: 'x' }], '[{"type":"input_image","image_url":"x"}]'],
    ['a long text, cut', 'y'.repeat(25000), 'y'.repeat(20000)],
  ])('flattens %s', (_name, output, expected) => {
    const source = lines({ payload: { type: 'custom_tool_call_output', call_id: 'c', output } });
    expect(parseCodex(source, '/f', {}).session!.messages[0]).toMatchObject({ role: 'tool', toolName: 'tool result', text: expected });
  });

  it('names a custom call without a name after its kind, with a missing input as two quotation marks', () => {
    const source = lines(
      { payload: { type: 'custom_tool_call', call_id: 'c1' } },
      { payload: { type: 'custom_tool_call_output', call_id: 'c1', output: 'ok' } },
    );
    expect(parseCodex(source, '/f', {}).session!.messages.map((m) => [m.toolName, m.toolInput ?? '', m.text])).toEqual([
      ['custom_tool_call', '""', ''],
      ['custom_tool_call', '', 'ok'],
    ]);
  });

  it('keeps a user turn with text beside injected context, or with an image, as the user\'s', () => {
    const source = lines(
      { payload: { type: 'message', role: 'user', content: '<user_instructions>be brief</user_instructions>\nFix the build' } },
      { payload: { type: 'message', role: 'user', content: [{ type: 'input_text', text: '<environment_context></environment_context>' }, { type: 'input_image', image_url: 'data:image/png;base64,iVBORw0KGgo=' }] } },
      { payload: { type: 'message', role: 'system', content: 'You are a coding agent.' } },
    );
    expect(parseCodex(source, '/f', {}).session!.messages.map((m) => m.role)).toEqual(['user', 'user', 'system']);
  });

  it('hands an echo\'s images to the reply it repeats, under the reply\'s id, only when embedding', () => {
    const image = { type: 'output_image', image_url: 'data:image/png;base64,iVBORw0KGgoAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA' };
    const source = lines(
      { type: 'event_msg', payload: { type: 'agent_message', message: 'Here is the chart.' } },
      { type: 'response_item', payload: { type: 'message', role: 'assistant', content: [{ type: 'output_text', text: 'Here is the chart.' }, image] } },
    );
    const plain = parseCodex(source, '/f', {}).session!;
    const embedded = parseCodex(source, '/f', { media: 'embedded' }).session!;
    expect(plain.messages.map((m) => [m.id, m.text, m.images])).toEqual([['codex-0', 'Here is the chart.', undefined]]);
    expect(embedded.messages).toHaveLength(1);
    expect(embedded.messages[0].images).toMatchObject([{ id: 'codex-0-image-1', status: 'embedded' }]);
  });
});

