import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { ParseOptions, ParseResult, SessionMessage } from '../model';
import { parseAntigravity, parseCursor, parseOpenClaw } from './roleRecords';

type Parser = (text: string, filePath: string, options?: ParseOptions) => ParseResult;

const fixture = (name: string) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8');
const lines = (...records: unknown[]) => records.map((record) => JSON.stringify(record)).join('\n');
const run = (parser: Parser, ...records: unknown[]) => parser(lines(...records), '/logs/s.jsonl', { media: 'none' });
const messagesOf = (result: ParseResult): SessionMessage[] => result.session?.messages ?? [];
const brief = (result: ParseResult) => messagesOf(result).map((m) => [m.id, m.role, m.text]);

describe('Cursor', () => {
  it('reads a transcript: roles, tool records, fallbacks and the first working directory', () => {
    const result = parseCursor(fixture('cursor/transcript.jsonl'), '/p/t.jsonl', { media: 'embedded' });
    expect(result.skippedLines).toBe(1);
    expect(brief(result)).toEqual([
      ['cursor-0', 'user', 'Why does the build fail on CI today?'],
      ['cursor-1', 'assistant', 'Let me check the log first.\n```sh\nnpm test\n```'],
      ['cursor-2', 'tool', 'Error: missing env NODE_ENV'],
      ['cursor-3', 'assistant', ''],
      ['cursor-4', 'user', 'here is the screenshot'],
      ['cursor-5', 'user', ''],
      ['cursor-6', 'user', 'thanks, that fixed it'],
      // The message object has no role of its own, so the record's counts.
      ['cursor-7', 'user', 'a role beside a message object without its own role'],
    ]);
    const session = result.session!;
    expect(session).toMatchObject({
      id: 'cursor:/p/t.jsonl',
      title: 'Why does the build fail on CI today?',
      cwd: '/home/dev/webapp',
      project: 'webapp',
      startedAt: '2024-05-01T09:00:00.000Z',
      // The last record carries no message but still moves the end.
      updatedAt: '2024-05-01T09:01:00.000Z',
      userMessageCount: 5,
    });
    const [, reply, tool, toolOnly, withImage, remoteOnly] = session.messages;
    expect(reply.codeBlocks).toEqual([{ lang: 'sh', code: 'npm test\n' }]);
    expect(tool).toMatchObject({ toolName: 'read_file', toolInput: '{"path":"ci.log","lines":[1,40]}', timestamp: '2024-05-01T09:00:10.000Z' });
    // A text input is written as JSON, quotation marks included.
    expect(toolOnly).toMatchObject({ toolName: 'edit_file', toolInput: '"ci.yml"' });
    expect(withImage.images).toEqual([
      { id: 'cursor-4-image-1', status: 'embedded', mime: 'image/png', dataUrl: 'data:image/png;base64,iVBORw0KGgo=', byteLength: 8 },
    ]);
    expect(remoteOnly.images).toEqual([{ id: 'cursor-5-image-0', status: 'remote' }]);
  });

  it.each([
    ['a plain user record', { role: 'user', content: 'hello there' }, [['cursor-0', 'user', 'hello there']]],
    [
      'a message object with its own role and text parts',
      { message: { role: 'Assistant', content: [{ type: 'text', text: 'a' }, { type: 'text', text: 'b' }] } },
      [['cursor-0', 'assistant', 'a\nb']],
    ],
    ['a human record through the generic rule', { role: 'human', content: 'hi' }, [['cursor-0', 'user', 'hi']]],
    ['a role beside a message object without its own role', { role: 'user', message: { content: 'kept' } }, [['cursor-0', 'user', 'kept']]],
    ['the role of the message object wins over the record role', { role: 'user', message: { role: 'assistant', content: 'mine' } }, [['cursor-0', 'assistant', 'mine']]],
    ['a known role with nothing to show', { role: 'assistant', content: '' }, []],
    ['a tool name taken from tool when toolName is not a text', { role: 'tool', toolName: 5, tool: 'grep' }, [['cursor-0', 'tool', '']]],
  ])('%s', (_label, record, expected) => {
    expect(brief(run(parseCursor, record))).toEqual(expected);
  });

  it('sets toolInput only for a set value and cuts its JSON to 2000 units', () => {
    const result = run(
      parseCursor,
      { role: 'tool', toolName: 'a', toolInput: '' },
      { role: 'tool', toolName: 'b', toolInput: 0 },
      { role: 'tool', toolName: 'c', toolInput: [] },
      { role: 'tool', toolName: 'd', toolInput: { text: 'x'.repeat(3000) } },
    );
    expect(messagesOf(result).map((m) => m.toolInput)).toEqual([undefined, undefined, '[]', `{"text":"${'x'.repeat(1991)}`]);
  });

  it('reads content blocks: tool calls before the text, results as tool messages, thinking, drifted names', () => {
    const result = parseCursor(fixture('cursor/blocks.jsonl'), '/c/blocks.jsonl', { media: 'embedded' });
    expect(messagesOf(result).map((m) => [m.id, m.role, m.text, m.toolName, m.toolInput, m.thinking])).toEqual([
      ['cursor-0', 'user', 'Why is the release job red?', undefined, undefined, undefined],
      ['cursor-1', 'tool', '', 'Shell', '{"command":"gh run view --log"}', undefined],
      ['cursor-2', 'assistant', 'Checking the job log.', undefined, undefined, 'Look at the job log.'],
      // A user record holding only a result gives the tool message alone,
      // named after its call.
      ['cursor-3', 'tool', 'error: token expired', 'Shell', undefined, undefined],
      ['cursor-4', 'tool', '', 'read_file', '{"path":".github/workflows/release.yml"}', undefined],
      ['cursor-5', 'assistant', 'An unknown block still shows its text.', undefined, undefined, 'Token rotation?\n\nOr a changed secret name.'],
      ['cursor-6', 'tool', 'secrets: RELEASE_TOKEN', 'read_file', undefined, undefined],
      // A text result is not also the user's text.
      ['cursor-7', 'tool', 'plain text output', 'tool result', undefined, undefined],
      ['cursor-8', 'assistant', 'Rotate RELEASE_TOKEN and run the job again.', undefined, undefined, undefined],
    ]);
    expect(result.session).toMatchObject({ title: 'Why is the release job red?', userMessageCount: 1, messageCount: 9 });
  });

  it('gives a record of thinking alone a message, and a tool call without input two quotation marks', () => {
    const result = run(parseCursor, { role: 'assistant', message: { content: [{ type: 'Tool-Use', name: 'noop' }, { type: 'thinking', thinking: 'hmm' }] } });
    expect(messagesOf(result).map((m) => [m.role, m.text, m.toolName, m.toolInput, m.thinking])).toEqual([
      ['tool', '', 'noop', '""', undefined],
      ['assistant', '', undefined, undefined, 'hmm'],
    ]);
  });

  it('names a result by its own name first, keeps it whole and keeps each record\'s thinking to itself', () => {
    const long = 'z'.repeat(25000);
    const result = run(
      parseCursor,
      { role: 'assistant', message: { content: [{ type: 'thinking', reasoning: 'r' }, { type: 'tool_use', id: 'c1', name: '', input: 'ls' }, { type: 'tool_call', args: { a: 1 } }] } },
      { role: 'user', message: { content: [{ type: 'tool_result', tool_use_id: 'c1', name: 'Own', content: long }, { type: 'tool_result', tool_use_id: 'c1', toolName: 'Alias', content: { output: 'o' } }] } },
      { role: 'user', message: { content: [{ type: 'tool_result', tool_use_id: 'c1' }, { type: 'tool_result', toolCallId: 'c1' }] } },
      { role: 'assistant', message: { content: [{ type: 'thinking', thinking: 'a' }, { type: 'thinking', text: 'b' }, { type: 'tool_use', name: 'T' }] } },
      { role: 'assistant', message: { content: 'reply' } },
    );
    expect(messagesOf(result).map((m) => [m.role, m.text.length, m.toolName, m.toolInput, m.thinking])).toEqual([
      ['tool', 0, '', '"ls"', undefined],
      ['tool', 0, 'tool', '""', undefined],
      ['tool', 25000, 'Own', undefined, undefined],
      ['tool', 0, 'Alias', undefined, undefined],
      ['tool', 0, '', undefined, undefined],
      ['tool', 0, 'tool result', undefined, undefined],
      ['tool', 0, 'T', '""', undefined],
      ['assistant', 0, undefined, undefined, 'a\n\nb'],
      ['assistant', 5, undefined, undefined, undefined],
    ]);
  });

  it('takes workspacePath when no record names a cwd, and keeps the first one found', () => {
    const onlyWorkspace = run(parseCursor, { role: 'user', content: 'x', workspacePath: '/a/first' }, { role: 'user', content: 'y', workspacePath: '/a/second' });
    expect(onlyWorkspace.session?.cwd).toBe('/a/first');
    const cwdBeatsWorkspace = run(parseCursor, { role: 'user', content: 'x', cwd: '', workspacePath: '/w/ws', timestamp: 5 });
    expect(cwdBeatsWorkspace.session).toMatchObject({ cwd: '/w/ws', startedAt: '1970-01-01T00:00:05.000Z' });
    expect(run(parseCursor, { role: 'user', content: 'x' }).session?.project).toBe('Unknown project');
  });
});

describe('OpenClaw', () => {
  it('reads only message records and maps their roles', () => {
    const result = parseOpenClaw(fixture('openclaw/session.jsonl'), '/oc/s.jsonl', { media: 'embedded' });
    expect(brief(result)).toEqual([
      ['openclaw-0', 'user', 'List the invoices folder please'],
      // The assistant's tool call stands before its text.
      ['openclaw-1', 'tool', ''],
      ['openclaw-2', 'assistant', 'Running ls now.'],
      ['openclaw-3', 'tool', 'jan.pdf\nfeb.pdf\n'],
      ['openclaw-4', 'user', ''],
      ['openclaw-5', 'system', 'context compacted'],
    ]);
    const session = result.session!;
    expect(session).toMatchObject({
      id: 'openclaw:/oc/s.jsonl',
      cwd: '/srv/repos/billing',
      project: 'billing',
      title: 'List the invoices folder please',
      startedAt: '2025-02-24T09:00:00.000Z',
      updatedAt: '2025-02-24T09:00:09.000Z',
    });
    const [, call, , toolResult, withImage] = session.messages;
    expect(call).toMatchObject({ toolName: 'shell_exec', toolInput: '{"command":"ls invoices"}', timestamp: '2025-02-24T09:00:03.000Z' });
    // A result keeps the tool name its record carries; results have no input.
    expect(toolResult.toolName).toBe('shell_exec');
    expect(toolResult.toolInput).toBeUndefined();
    expect(withImage.images).toEqual([expect.objectContaining({ id: 'openclaw-4-image-0', status: 'embedded', alt: 'chart.png' })]);
  });

  it('turns toolCall blocks into tool messages before the reply, and names results', () => {
    const result = parseOpenClaw(fixture('openclaw/tool-calls.jsonl'), '/oc/t.jsonl', {});
    expect(messagesOf(result).map((m) => [m.id, m.role, m.text, m.toolName, m.toolInput])).toEqual([
      ['openclaw-0', 'user', 'Build the site and show git status', undefined, undefined],
      ['openclaw-1', 'tool', '', 'run_terminal', '{"command":"make site","cwd":"/home/ana/site"}'],
      // A text argument is taken as it is.
      ['openclaw-2', 'tool', '', 'git', 'status --short'],
      ['openclaw-3', 'assistant', 'Building first.', undefined, undefined],
      ['openclaw-4', 'tool', 'built 12 pages', 'run_terminal', undefined],
      // No name on the result: the call with its id names it.
      ['openclaw-5', 'tool', 'M index.md', 'git', undefined],
      // A reply of calls alone gives no empty assistant message.
      ['openclaw-6', 'tool', '', 'edit_file', '{"path":"notes.md"}'],
      ['openclaw-7', 'assistant', 'Built; index.md is modified.', undefined, undefined],
    ]);
    expect(result.session).toMatchObject({ cwd: '/home/ana/site', project: 'site', updatedAt: '2026-01-10T08:00:07.000Z' });
  });

  it.each([
    ['toolResult in mixed case', { type: 'message', message: { role: 'ToolResult', content: 'ok' } }, [['openclaw-0', 'tool', 'ok']]],
    ['the same record without its type', { message: { role: 'toolResult', content: 'ok' } }, []],
    ['role ai on the record itself', { type: 'message', role: 'ai', text: 'hey' }, [['openclaw-0', 'assistant', 'hey']]],
    ['an unknown role, with no generic fallback', { type: 'message', role: 'narrator', content: 'x' }, []],
  ])('%s', (_label, record, expected) => {
    expect(brief(run(parseOpenClaw, record))).toEqual(expected);
  });
});

describe('Antigravity', () => {
  it('reads parts records, function calls, plain records and the generic fallback', () => {
    const result = parseAntigravity(fixture('antigravity/transcript.jsonl'), '/g/t.jsonl', { media: 'embedded' });
    expect(messagesOf(result).map((m) => [m.id, m.role, m.text, m.toolName, m.toolInput])).toEqual([
      ['antigravity-0', 'user', 'Refactor the parser\nand add tests', undefined, undefined],
      ['antigravity-1', 'tool', '', 'run', '{"cmd":"ls"}'],
      // Text beside a function call wins; the call is not recorded.
      ['antigravity-2', 'assistant', 'I will start with the lexer.', undefined, undefined],
      ['antigravity-3', 'assistant', 'capital U makes this an assistant message', undefined, undefined],
      ['antigravity-4', 'tool', '', 'function_call', '{"path":"x"}'],
      ['antigravity-5', 'tool', '', 'noargs', '""'],
      ['antigravity-6', 'tool', '', 'function_call', '""'],
      ['antigravity-7', 'user', 'a plain user record with no parts', undefined, undefined],
      ['antigravity-8', 'assistant', 'plain assistant via message.content', undefined, undefined],
      ['antigravity-9', 'system', 'generic system note', undefined, undefined],
      ['antigravity-10', 'assistant', '', undefined, undefined],
    ]);
    expect(result.session).toMatchObject({ cwd: '/work/compiler', project: 'compiler', updatedAt: '2025-06-26T21:16:22.000Z' });
    expect(result.session!.messages[10].images).toEqual([expect.objectContaining({ id: 'antigravity-10-image-0', status: 'embedded' })]);
  });

  it('reads step transcripts: user requests unwrapped, planner thinking and calls, tool steps, system steps left out', () => {
    const result = parseAntigravity(fixture('antigravity/steps.jsonl'), '/b/transcript.jsonl', {});
    expect(messagesOf(result).map((m) => [m.id, m.role, m.text, m.toolName, m.toolInput, m.thinking])).toEqual([
      ['antigravity-0', 'user', 'Summarise the notes folder.', undefined, undefined, undefined],
      ['antigravity-1', 'assistant', '', undefined, undefined, 'List the folder first.'],
      ['antigravity-2', 'tool', '', 'list_dir', '{"DirectoryPath":"/home/li/notes","toolSummary":"Listing notes"}', undefined],
      ['antigravity-3', 'tool', '{"name":"a.md"}\n{"name":"b.md"}\n', 'list_directory', undefined, undefined],
      ['antigravity-4', 'tool', 'File Path: `file:///home/li/notes/a.md`\n1: groceries\n', 'view_file', undefined, undefined],
      ['antigravity-5', 'assistant', 'The notes hold a grocery list and a reading list.', undefined, undefined, 'Enough to answer.'],
      // A settings change alone is no prompt; a tool step without output
      // still shows the tool.
      ['antigravity-6', 'tool', '', 'run_command', undefined, undefined],
    ]);
    expect(result.session).toMatchObject({
      title: 'Summarise the notes folder.',
      startedAt: '2026-03-02T14:00:00.000Z',
      updatedAt: '2026-03-02T14:00:08.000Z',
      userMessageCount: 1,
    });
  });

  it.each([
    ['the request tags in any case, text around them kept', 'see <user_request>fix it</User_Request> now', 'see  fix it  now'],
    ['a settings note between two requests', '<USER_REQUEST>a</USER_REQUEST><USER_SETTINGS_CHANGE>x</USER_SETTINGS_CHANGE><USER_REQUEST>b</USER_REQUEST>', 'a   b'],
    ['an unclosed settings note is left alone', '<USER_SETTINGS_CHANGE>half', '<USER_SETTINGS_CHANGE>half'],
  ])('user text: %s', (_label, content, expected) => {
    const result = run(parseAntigravity, { source: 'USER_EXPLICIT', type: 'USER_INPUT', content });
    expect(brief(result)).toEqual([['antigravity-0', 'user', expected]]);
  });

  it('gives a parts record whose parts hold no text to the later rules', () => {
    // No text in the parts, so the record's own content is used.
    const result = run(parseAntigravity, { role: 'user', parts: [{ text: '' }], content: 'from content' });
    expect(brief(result)).toEqual([['antigravity-0', 'user', 'from content']]);
  });
});

describe('role-record sessions', () => {
  it.each([
    ['cursor', parseCursor, 'Cursor session'],
    ['openclaw', parseOpenClaw, 'OpenClaw session'],
    ['antigravity', parseAntigravity, 'Antigravity session'],
  ] as const)('%s: a session of replies only takes the default title and the epoch', (_agent, parser, title) => {
    const result = run(parser, { type: 'message', role: 'assistant', content: 'Acknowledged.' });
    expect(result.session).toMatchObject({ title, startedAt: '1970-01-01T00:00:00.000Z', updatedAt: '1970-01-01T00:00:00.000Z' });
  });

  it.each([
    ['cursor', parseCursor],
    ['openclaw', parseOpenClaw],
    ['antigravity', parseAntigravity],
  ] as const)('%s: blank and broken lines give no session', (_agent, parser) => {
    expect(parser('\n  \n{"role":', '/x', {})).toEqual({ session: null, warnings: [], skippedLines: 1 });
    expect(parser('', '/x', {})).toEqual({ session: null, warnings: [], skippedLines: 0 });
  });
});
