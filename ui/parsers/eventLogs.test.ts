import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { ParseResult, SessionMessage } from '../model';
import { parseCodeBuddy, parseDsh, parseKimi, parseWorkBuddy } from './eventLogs';

const fixture = (name: string) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8');
const lines = (...records: unknown[]) => records.map((record) => JSON.stringify(record)).join('\n');
const messagesOf = (result: ParseResult): SessionMessage[] => result.session?.messages ?? [];
// id, role, text and thinking of every message
const brief = (result: ParseResult) => messagesOf(result).map((m) => [m.id, m.role, m.text, m.thinking]);
const PNG = 'iVBORw0KGgo=';

describe('WorkBuddy and CodeBuddy', () => {
  it('attaches reasoning to the next reply, flushes it before a call and drops what no reply takes', () => {
    const result = parseWorkBuddy(fixture('workbuddy/session.jsonl'), '/wb/s.jsonl', { media: 'embedded' });
    expect(result.skippedLines).toBe(0);
    expect(brief(result)).toEqual([
      ['workbuddy-0', 'user', 'Add pagination to the orders endpoint', undefined],
      [
        'workbuddy-1',
        'assistant',
        "I'll add `limit` and `offset`.\n```ts\nconst limit = 20;\n```",
        'The endpoint lives in routes/orders.ts.\n\nUse limit and offset.',
      ],
      ['workbuddy-2', 'assistant', '', 'Need to open the file.'],
      ['workbuddy-3', 'tool', '', undefined],
      ['workbuddy-4', 'tool', 'export const orders = [];', undefined],
      ['workbuddy-5', 'tool', '', undefined],
      // The reasoning before this prompt and at the end of the file is gone.
      ['workbuddy-6', 'user', 'Looks good, thanks', undefined],
    ]);
    const session = result.session!;
    expect(session).toMatchObject({
      id: 'workbuddy:/wb/s.jsonl',
      title: 'Orders pagination',
      cwd: '/home/ana/shop-api',
      project: 'shop-api',
      startedAt: '2025-03-10T08:00:00.000Z',
      updatedAt: '2025-03-10T08:01:05.000Z',
    });
    const [, reply, , call, callResult, emptyCall] = session.messages;
    expect(reply.codeBlocks).toEqual([{ lang: 'ts', code: 'const limit = 20;\n' }]);
    expect(call).toMatchObject({ toolName: 'read_file', toolInput: '{"path":"routes/orders.ts"}', codeBlocks: [] });
    expect(callResult.images).toEqual([expect.objectContaining({ id: 'workbuddy-4-image-1', status: 'embedded' })]);
    expect(emptyCall).toEqual({ id: 'workbuddy-5', role: 'tool', text: '', timestamp: '2025-03-10T08:00:07.000Z', toolName: 'tool', codeBlocks: [] });
  });

  it('reads the same file as CodeBuddy with only the ids, session id and default title changed', () => {
    const text = fixture('workbuddy/session.jsonl');
    const asWork = parseWorkBuddy(text, '/x.jsonl', { media: 'embedded' });
    const asCode = parseCodeBuddy(text, '/x.jsonl', { media: 'embedded' });
    expect(JSON.stringify(asCode).replaceAll('codebuddy', 'workbuddy')).toBe(JSON.stringify(asWork));
    const untitled = lines({ type: 'message', role: 'assistant', content: 'Acknowledged.' });
    expect(parseWorkBuddy(untitled, '/u', {}).session?.title).toBe('WorkBuddy session');
    expect(parseCodeBuddy(untitled, '/u', {}).session?.title).toBe('CodeBuddy session');
  });

  it('reads CodeBuddy records: object arguments, unnamed results, a text member and image-only replies', () => {
    const result = parseCodeBuddy(fixture('codebuddy/session.jsonl'), 'C:\\cb\\s.jsonl', { media: 'embedded' });
    expect(messagesOf(result).map((m) => [m.id, m.role, m.text, m.toolName, m.toolInput])).toEqual([
      ['codebuddy-0', 'user', 'Explain the retry logic in client.go', undefined, undefined],
      ['codebuddy-1', 'assistant', '', undefined, undefined],
      ['codebuddy-2', 'tool', '', 'grep', '{"pattern":"backoff"}'],
      ['codebuddy-3', 'tool', 'client.go:42: func backoff(n int)', 'tool', undefined],
      ['codebuddy-4', 'assistant', 'It doubles the delay on each attempt.', undefined, undefined],
      ['codebuddy-5', 'assistant', '', undefined, undefined],
    ]);
    expect(result.session).toMatchObject({ project: 'netkit', title: 'Explain the retry logic in client.go' });
    expect(result.session!.messages[5].images).toEqual([{ id: 'codebuddy-5-image-0', status: 'local' }]);
  });

  it('cuts tool output and thinking to 20000 units and tool input to 2000', () => {
    const result = parseWorkBuddy(
      lines(
        { type: 'reasoning', rawContent: [{ text: 't'.repeat(25000) }] },
        { type: 'function_call', name: 'w', arguments: 'a'.repeat(2500) },
        { type: 'function_call_result', output: 'o'.repeat(30000) },
      ),
      '/w',
      {},
    );
    const [thinking, call, output] = messagesOf(result);
    expect(thinking.thinking).toHaveLength(20000);
    expect(call.toolInput).toHaveLength(2000);
    expect(output.text).toHaveLength(20000);
  });

  it('keeps pending reasoning across a tool result for the reply after it', () => {
    const result = parseWorkBuddy(
      lines(
        { type: 'reasoning', rawContent: [{ text: 'think' }] },
        { type: 'function_call_result', output: 'r' },
        { type: 'message', role: 'assistant', content: 'reply' },
      ),
      '/w',
      {},
    );
    expect(brief(result)).toEqual([
      ['workbuddy-0', 'tool', 'r', undefined],
      ['workbuddy-1', 'assistant', 'reply', 'think'],
    ]);
  });

  it('does not carry reasoning over a user message to the reply after it', () => {
    const result = parseWorkBuddy(
      lines(
        { type: 'reasoning', rawContent: [{ text: 'kept' }] },
        // A user record that yields no message leaves the reasoning alone.
        { type: 'message', role: 'user', content: '  ' },
        { type: 'message', role: 'assistant', content: 'first' },
        { type: 'reasoning', rawContent: [{ text: 'stale' }] },
        { type: 'message', role: 'user', content: 'next question' },
        { type: 'message', role: 'assistant', content: 'answer' },
      ),
      '/w',
      {},
    );
    expect(brief(result)).toEqual([
      ['workbuddy-0', 'assistant', 'first', 'kept'],
      ['workbuddy-1', 'user', 'next question', undefined],
      ['workbuddy-2', 'assistant', 'answer', undefined],
    ]);
  });
});

describe('DeepSeek Harness', () => {
  it('splits an assistant record at its tool calls and reads results, titles and skipped records', () => {
    const result = parseDsh(fixture('dsh/session.v1.jsonl'), '/d/session.v1.jsonl', { media: 'embedded' });
    expect(messagesOf(result).map((m) => [m.id, m.role, m.text, m.thinking, m.toolName])).toEqual([
      ['dsh-0', 'user', 'Why does the CSV import drop rows?', undefined, undefined],
      ['dsh-1', 'assistant', '', 'Check the parser.', undefined],
      ['dsh-2', 'tool', '', undefined, 'read'],
      ['dsh-3', 'assistant', 'Looking at importer.py.\nFound it: the header row is skipped twice.', undefined, undefined],
      // Empty content: the message object's output stands in.
      ['dsh-4', 'tool', 'def load(rows): ...', undefined, 'read'],
      ['dsh-5', 'assistant', '', 'A record of thinking alone.', undefined],
      ['dsh-6', 'tool', '3 passed', undefined, 'pytest'],
      ['dsh-7', 'assistant', 'The import keeps all rows now.', undefined, undefined],
      ['dsh-8', 'user', 'great', undefined, undefined],
    ]);
    expect(result.session).toMatchObject({
      id: 'dsh:/d/session.v1.jsonl',
      title: 'Ledger import fix',
      cwd: '/home/li/ledger',
      startedAt: '2025-07-01T10:00:00.000Z',
      updatedAt: '2025-07-01T10:00:09.000Z',
    });
    expect(result.session!.messages[2].toolInput).toBe('{"path":"importer.py"}');
    expect(result.session!.messages[6].images).toEqual([expect.objectContaining({ id: 'dsh-6-image-1', status: 'embedded' })]);
  });

  it('archives no delegated sub-agent session, wherever the mark stands', () => {
    expect(parseDsh(fixture('dsh/delegated.v1.jsonl'), '/d', {})).toEqual({ session: null, warnings: [], skippedLines: 0 });
    const markedLate = lines(
      { type: 'user/message', data: { content: 'count the rows please' } },
      { type: 'session', data: { delegationDepth: 2 } },
      { type: 'user/message', data: { content: 'more' } },
      'not json',
    ).replace('"not json"', 'not json');
    expect(parseDsh(markedLate, '/d', {})).toEqual({ session: null, warnings: [], skippedLines: 1 });
  });

  it('lets ignorable and replaced records move the last timestamp without a message', () => {
    const result = parseDsh(
      lines(
        { type: 'user/message', timestamp: '2025-01-01T00:00:00Z', data: { content: 'question here' } },
        { type: 'assistant/message', ignorable: true, timestamp: '2025-01-01T00:00:01Z', data: { content: 'draft' } },
        { type: 'assistant/message', surfaceOp: { op: 'replace' }, data: { createdAt: '2025-01-01T00:00:02Z', content: 'x' } },
      ),
      '/d',
      {},
    );
    expect(brief(result)).toEqual([['dsh-0', 'user', 'question here', undefined]]);
    expect(result.session?.updatedAt).toBe('2025-01-01T00:00:02.000Z');
  });

  it('numbers the images of an assistant record before its tool calls', () => {
    const result = parseDsh(
      lines({
        type: 'assistant/message',
        data: {
          content: [
            { type: 'tool-call', name: 'shot', args: { w: 1 } },
            { type: 'text', text: 'here' },
            { type: 'image', data: PNG, mime: 'image/png' },
          ],
        },
      }),
      '/d',
      { media: 'embedded' },
    );
    expect(brief(result)).toEqual([
      ['dsh-0', 'tool', '', undefined],
      // The image part adds an empty piece to the reply text.
      ['dsh-1', 'assistant', 'here', undefined],
    ]);
    expect(messagesOf(result)[1].images).toEqual([expect.objectContaining({ id: 'dsh-0-image-2' })]);
  });
});

describe('Kimi Code', () => {
  it('joins streamed pieces into replies that tool calls and prompts end', () => {
    const result = parseKimi(fixture('kimi/wire.jsonl'), '/k/wire.jsonl', { media: 'embedded' });
    expect(messagesOf(result).map((m) => [m.id, m.role, m.text, m.thinking, m.toolName, m.toolInput, m.timestamp])).toEqual([
      ['kimi-0', 'user', 'Sort the plants by sowing month', undefined, undefined, undefined, '2025-01-01T10:00:01.000Z'],
      // Replies carry the time of their first event, not of the one that ends them.
      ['kimi-1', 'assistant', 'Hello', 'Read plants.json first.', undefined, undefined, '2025-01-01T10:00:02.000Z'],
      ['kimi-2', 'tool', '', undefined, 'Read', '{"path":"plants.json"}', '2025-01-01T10:00:03.000Z'],
      // The result between "Sorted " and "by month." does not split the reply.
      ['kimi-3', 'tool', '[{"name":"basil","month":4}]', undefined, 'Read', undefined, '2025-01-01T10:00:04.000Z'],
      // Flushed by the steer; the first piece's time rather than its timestamp.
      ['kimi-4', 'assistant', 'Sorted by month.', undefined, undefined, undefined, '2025-01-01T10:00:03.500Z'],
      ['kimi-5', 'user', 'also group by bed', undefined, undefined, undefined, '2025-01-01T10:00:05.000Z'],
      ['kimi-6', 'assistant', 'First paragraph.\n\nSecond paragraph.', 'Grouping is a second sort key.', undefined, undefined, '2025-01-01T10:00:06.000Z'],
      ['kimi-7', 'tool', '', undefined, 'Write', 'plants.json', '2025-01-01T10:00:08.000Z'],
      ['kimi-8', 'tool', 'written', undefined, 'tool', undefined, '2025-01-01T10:00:09.000Z'],
      // Pending at the end: appended all the same.
      ['kimi-9', 'assistant', 'Done.', undefined, undefined, undefined, '2025-01-01T10:00:10.000Z'],
    ]);
    expect(result.session).toMatchObject({
      id: 'kimi:/k/wire.jsonl',
      cwd: '/home/kai/garden-planner',
      project: 'garden-planner',
      title: 'Sort the plants by sowing month',
      startedAt: '2025-01-01T10:00:00.000Z',
      updatedAt: '2025-01-01T10:00:11.000Z',
    });
  });

  it('flushes pending thinking with the reply when a prompt arrives and at the end of the file', () => {
    const thought = (text: string, time: number) => ({
      type: 'context.append_loop_event',
      event: { type: 'content.part', part: { type: 'reasoning', content: text } },
      time,
    });
    const result = parseKimi(
      lines(thought('first thought', 1), { type: 'turn.prompt', input: 'a question', time: 2 }, thought('second thought', 3)),
      '/k',
      {},
    );
    expect(messagesOf(result).map((m) => [m.id, m.role, m.text, m.thinking, m.timestamp])).toEqual([
      ['kimi-0', 'assistant', '', 'first thought', '1970-01-01T00:00:01.000Z'],
      ['kimi-1', 'user', 'a question', undefined, '1970-01-01T00:00:02.000Z'],
      ['kimi-2', 'assistant', '', 'second thought', '1970-01-01T00:00:03.000Z'],
    ]);
  });

  it('keeps "think" parts as thinking and names results after their calls', () => {
    const result = parseKimi(fixture('kimi/think-parts.jsonl'), '/k/wire.jsonl', {});
    expect(messagesOf(result).map((m) => [m.id, m.role, m.text, m.thinking, m.toolName, m.toolInput])).toEqual([
      ['kimi-0', 'user', 'count the recipes', undefined, undefined, undefined],
      ['kimi-1', 'assistant', '', 'A glob over recipes/ will do.', undefined, undefined],
      ['kimi-2', 'tool', '', undefined, 'Glob', '{"pattern":"recipes/*.md"}'],
      ['kimi-3', 'tool', 'recipes/soup.md\nrecipes/bread.md\n', undefined, 'Glob', undefined],
      ['kimi-4', 'assistant', 'There are **2** recipes.', 'Two files.', undefined, undefined],
      ['kimi-5', 'user', 'and the sizes?', undefined, undefined, undefined],
      ['kimi-6', 'tool', '', undefined, 'Bash', '{"command":"wc -c recipes/*.md"}'],
      // Matched by `id` when there is no `toolCallId`.
      ['kimi-7', 'tool', '120 recipes/soup.md', undefined, 'Bash', undefined],
      ['kimi-8', 'tool', 'orphan', undefined, 'tool', undefined],
    ]);
    expect(result.session).toMatchObject({ cwd: '/home/ren/recipes', startedAt: '2026-01-01T10:00:00.000Z', updatedAt: '2026-01-01T10:00:04.400Z' });
  });

  it('falls back on the text of a think part without a text think, and prefers a name on the result to its call', () => {
    const loop = (event: unknown) => ({ type: 'context.append_loop_event', event });
    const result = parseKimi(
      lines(
        loop({ type: 'content.part', part: { type: 'think', think: 5, text: 'from text' } }),
        loop({ type: 'tool.call', toolCallId: 'c', name: 'Glob' }),
        loop({ type: 'tool.result', toolCallId: 'c', name: 'Read', result: { output: 'x' } }),
      ),
      '/k',
      {},
    );
    expect(messagesOf(result).map((m) => [m.role, m.thinking, m.toolName])).toEqual([
      ['assistant', 'from text', undefined],
      ['tool', undefined, 'Glob'],
      ['tool', undefined, 'Read'],
    ]);
  });

  it('keeps images on prompts but never on tool results', () => {
    const image = { type: 'image', data: PNG, mime: 'image/png' };
    const result = parseKimi(
      lines(
        { type: 'turn.prompt', input: [image] },
        { type: 'context.append_loop_event', event: { type: 'tool.result', name: 'shot', result: { output: [{ type: 'text', text: 'ok' }, image] } } },
      ),
      '/k',
      { media: 'embedded' },
    );
    const [prompt, toolResult] = messagesOf(result);
    expect(prompt.images).toEqual([expect.objectContaining({ id: 'kimi-0-image-0', status: 'embedded' })]);
    expect(toolResult).toEqual({ id: 'kimi-1', role: 'tool', text: 'ok', toolName: 'shot', codeBlocks: [] });
  });
});

describe('event-log sessions', () => {
  it.each([
    ['workbuddy', parseWorkBuddy],
    ['codebuddy', parseCodeBuddy],
    ['dsh', parseDsh],
    ['kimi', parseKimi],
  ] as const)('%s: a stream without messages gives no session and counts broken lines', (_agent, parser) => {
    const text = lines({ type: 'reasoning', rawContent: [{ text: 'x' }] }, { type: 'usage' }, 42, null) + '\n{"type":';
    expect(parser(text, '/e', {})).toEqual({ session: null, warnings: [], skippedLines: 1 });
  });
});
