import { describe, expect, it } from 'vitest';
import { assembleSession, dateBySourceFile, projectFromCwd, toSessionSummary } from './assembly';
import { buildMessage, extractCodeBlocks } from './messages';
import { PARSER_VERSION } from './session';
import { TimestampRange } from './time';

describe('projectFromCwd', () => {
  it.each([
    ['/home/u/proj/', 'proj'],
    ['C:\\Users\\me\\app', 'app'],
    ['C:\\Users\\me\\app\\', 'app'],
    ['/', ''],
    ['', ''],
    ['rel//dir\\\\leaf', 'leaf'],
  ])('%j gives %j', (cwd, expected) => {
    expect(projectFromCwd(cwd)).toBe(expected);
  });
});

describe('session assembly and summaries', () => {
  const messages = [
    buildMessage({ id: 'm-0', role: 'user', text: 'Write a function\n```ts\nx\n```' }),
    buildMessage({ id: 'm-1', role: 'assistant', text: '```a\n1\n``` and ```b\n2\n```' }),
  ];
  messages[0].codeBlocks = extractCodeBlocks(messages[0].text);
  messages[1].codeBlocks = extractCodeBlocks(messages[1].text);

  it('gives the epoch when no record carried a timestamp, null without messages', () => {
    const session = assembleSession({ agent: 'codex', filePath: '/f', messages, range: new TimestampRange(), cwd: '' });
    expect(session).toMatchObject({
      id: 'codex:/f',
      title: 'Write a function ```ts x ```',
      project: 'Unknown project',
      startedAt: '1970-01-01T00:00:00.000Z',
      updatedAt: '1970-01-01T00:00:00.000Z',
      messageCount: 2,
      userMessageCount: 1,
    });
    expect(assembleSession({ agent: 'codex', filePath: '/f', messages: [], range: new TimestampRange(), cwd: '' })).toBeNull();
  });

  it('uses the one timestamp for both ends and an explicit title only trimmed', () => {
    const range = new TimestampRange();
    range.note(1.7e9);
    const long = ' ' + 'T'.repeat(100) + ' ';
    const session = assembleSession({ agent: 'codex', filePath: '/f', messages, range, cwd: '/w/app/', explicitTitle: long })!;
    expect([session.startedAt, session.updatedAt]).toEqual(['2023-11-14T22:13:20.000Z', '2023-11-14T22:13:20.000Z']);
    expect(session.title).toBe('T'.repeat(100));
    expect(session.project).toBe('app');
  });

  it('spans every message time, whatever the order of the records', () => {
    const range = new TimestampRange();
    range.note('2025-03-01T10:00:05Z');
    range.note('2025-03-01T09:00:00Z');
    const stamped = [
      buildMessage({ id: 'm-0', role: 'user', text: 'early', timestamp: '2025-03-01T10:00:00.000Z' }),
      buildMessage({ id: 'm-1', role: 'assistant', text: 'late', timestamp: '2025-03-01T10:30:00.000Z' }),
      // A text that is no date orders nothing.
      buildMessage({ id: 'm-2', role: 'assistant', text: 'odd', timestamp: 'yesterday' }),
    ];
    expect(assembleSession({ agent: 'kimi', filePath: '/f', messages: stamped, range, cwd: '' })).toMatchObject({
      startedAt: '2025-03-01T10:00:00.000Z',
      updatedAt: '2025-03-01T10:30:00.000Z',
    });
    // Without any record time the messages' own times give both ends.
    expect(assembleSession({ agent: 'kimi', filePath: '/f', messages: stamped.slice(0, 2), range: new TimestampRange(), cwd: '' })).toMatchObject({
      startedAt: '2025-03-01T10:00:00.000Z',
      updatedAt: '2025-03-01T10:30:00.000Z',
    });
  });

  it('summarises every field but the messages, with code block count and defaults', () => {
    const session = assembleSession({ agent: 'codex', filePath: '/f', messages, range: new TimestampRange(), cwd: '' })!;
    const row = toSessionSummary(session, undefined, 'f:1:2');
    expect(Object.keys(row)).toEqual([
      'sourceKey', 'id', 'agent', 'title', 'project', 'cwd', 'startedAt', 'updatedAt',
      'messageCount', 'userMessageCount', 'codeBlockCount', 'filePath', 'sourceStamp', 'parserVersion',
    ]);
    expect(row).toMatchObject({ sourceKey: '/f', codeBlockCount: 3, sourceStamp: 'f:1:2', parserVersion: PARSER_VERSION });
    expect(toSessionSummary(session, 'copilot://x', 's', 9)).toMatchObject({ sourceKey: 'copilot://x', parserVersion: 9 });
  });
});

describe('dating an undated session by its source file', () => {
  const message = buildMessage({ id: 'm-0', role: 'user', text: 'A question without a date' });
  const assemble = (...stamps: unknown[]) => {
    const range = new TimestampRange();
    for (const stamp of stamps) range.note(stamp);
    return assembleSession({ agent: 'cursor', filePath: '/f', messages: [message], range, cwd: '' });
  };
  const MODIFIED = '2025-06-01T12:30:00.000Z';

  it.each<[string, unknown[], string | undefined, [string, string]]>([
    ['no timestamp at all takes the file time', [], MODIFIED, [MODIFIED, MODIFIED]],
    ['a file time in another form is normalised', [], '2025-06-01T14:30:00+02:00', [MODIFIED, MODIFIED]],
    ['an unknown file time keeps the epoch', [], undefined, ['1970-01-01T00:00:00.000Z', '1970-01-01T00:00:00.000Z']],
    ['an empty file time keeps the epoch', [], '', ['1970-01-01T00:00:00.000Z', '1970-01-01T00:00:00.000Z']],
    ['a dated source keeps its own dates', ['2024-01-01T00:00:00Z', 1.7e9], MODIFIED, ['2024-01-01T00:00:00.000Z', '2023-11-14T22:13:20.000Z']],
    ['one epoch end beside a real one is the source\'s own', [0, '2024-01-01T00:00:00Z'], MODIFIED, ['1970-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z']],
    ['only epoch stamps count as no date', [0, '1970-01-01T00:00:00Z'], MODIFIED, [MODIFIED, MODIFIED]],
  ])('%s', (_name, stamps, modifiedAt, expected) => {
    const session = dateBySourceFile(assemble(...stamps), modifiedAt)!;
    expect([session.startedAt, session.updatedAt]).toEqual(expected);
    // Messages keep what their records said (here: nothing).
    expect(session.messages[0].timestamp).toBeUndefined();
  });

  it('passes a null session through', () => {
    expect(dateBySourceFile(null, MODIFIED)).toBeNull();
  });
});
