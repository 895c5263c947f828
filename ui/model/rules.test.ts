import { describe, expect, it } from 'vitest';
import {
  TimestampRange,
  assembleSession,
  buildMessage,
  contentText,
  cutUnits,
  decodedJsonText,
  deriveTitle,
  errorText,
  extractCodeBlocks,
  forEachJsonLine,
  formatEpochMs,
  genericMessage,
  normalizeTimestamp,
  projectFromCwd,
  stripInjectedContext,
  cleanUserText,
  dateBySourceFile,
  toSessionSummary,
  trimWs,
  truncateTitle,
} from './rules';
import { ImageCollector } from './images';
import { AGENTS, AGENT_IDS, PARSER_VERSION, type SessionMessage } from './session';

const PNG_1x1 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

describe('agent registry', () => {
  it('lists the agents in their fixed order', () => {
    expect(AGENTS.map((a) => a.id)).toEqual([...AGENT_IDS]);
    expect(AGENT_IDS).toEqual([
      'claude-code', 'codex', 'cursor', 'antigravity', 'workbuddy', 'opencode',
      'openclaw', 'dsh', 'codebuddy', 'kimi', 'gemini', 'copilot',
      'cline', 'roo-code', 'pi', 'goose', 'qwen', 'droid', 'continue', 'crush', 'hermes', 'zed', 'aider', 'amp',
    ]);
    expect(AGENTS.find((a) => a.id === 'claude-code')?.iconColor).toBeUndefined();
    expect(AGENTS.find((a) => a.id === 'workbuddy')?.iconColor).toBe('var(--text)');
    expect(PARSER_VERSION).toBe(5);
  });
});

describe('normalizeTimestamp', () => {
  it.each<[unknown, string | undefined]>([
    [1.7e9, '2023-11-14T22:13:20.000Z'],
    [1.7e12, '2023-11-14T22:13:20.000Z'],
    [1e12, '+033658-09-27T01:46:40.000Z'],
    [0, '1970-01-01T00:00:00.000Z'],
    [-1, '1969-12-31T23:59:59.000Z'],
    [1.5, '1970-01-01T00:00:01.500Z'],
    [1700000000123.9, '2023-11-14T22:13:20.123Z'],
    [8.64e15 + 1, undefined],
    [Number.NaN, undefined],
    [Number.POSITIVE_INFINITY, undefined],
    ['2024-03-01T10:00:00+02:00', '2024-03-01T08:00:00.000Z'],
    ['2024-03-01T10:00:00-0530', '2024-03-01T15:30:00.000Z'],
    ['2024-03-01t10:00:00z', '2024-03-01T10:00:00.000Z'],
    ['2024-03-01 10:00:00Z', '2024-03-01T10:00:00.000Z'],
    ['2024-03-01T10:00:00.123999Z', '2024-03-01T10:00:00.123Z'],
    ['2024-03-01T10:00:00.9Z', '2024-03-01T10:00:00.900Z'],
    ['2024-03-01T10:00:00.000Z', '2024-03-01T10:00:00.000Z'],
    ['2024-03-01T10:00:60.000Z', '2024-03-01T10:01:00.000Z'],
    ['2024-02-30T10:00:00.000Z', '2024-02-30T10:00:00.000Z'],
    ['2024-02-29T23:59:59Z', '2024-02-29T23:59:59.000Z'],
    ['2023-02-29T00:00:00Z', '2023-02-29T00:00:00Z'],
    ['2024-03-01T24:00:00Z', '2024-03-01T24:00:00Z'],
    ['2024-03-01T10:00:00.12Z', '2024-03-01T10:00:00.120Z'],
    ['2024-03-01T10:00:00.12345678901234567890Z', '2024-03-01T10:00:00.123Z'],
    ['2024-03-01T10:00:00.Z', '2024-03-01T10:00:00.Z'],
    ['2024-03-01T10:00:00.1x3Z', '2024-03-01T10:00:00.1x3Z'],
    ['2024-03-01T10:00:0xZ', '2024-03-01T10:00:0xZ'],
    ['2024-03-01', '2024-03-01T00:00:00.000Z'],
    ['0099-01-01', '0099-01-01T00:00:00.000Z'],
    ['+033658-09-27T01:46:40Z', '+033658-09-27T01:46:40.000Z'],
    // Texts that are not ISO 8601 come back unchanged, whatever a lenient
    // date parser would make of them.
    ['not a date', 'not a date'],
    ['1', '1'],
    ['2024-02-30', '2024-02-30'],
    ['2024-03-01T25:00:00Z', '2024-03-01T25:00:00Z'],
    [' 2024-03-01', ' 2024-03-01'],
    ['', undefined],
    [null, undefined],
    [true, undefined],
    [{}, undefined],
    [undefined, undefined],
  ])('%j gives %j', (value, expected) => {
    expect(normalizeTimestamp(value)).toBe(expected);
  });

  it('formats epoch milliseconds exactly as the engine does', () => {
    const samples = [0, -1, 1, 951782400000, 951868799999, -62167219200000, -62167219200001, 253402300799999, 253402300800000, 8.64e15, -8.64e15];
    let seed = 7;
    for (let i = 0; i < 2000; i++) {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      samples.push(Math.trunc((seed / 2147483648 - 0.5) * 2 * 8.64e15), Math.trunc((seed / 2147483648) * 4.1e12));
    }
    for (const ms of samples) expect(formatEpochMs(ms)).toBe(new Date(ms).toISOString());
    expect(formatEpochMs(8.64e15 + 1)).toBeUndefined();
  });

  it('reads a date-time without a zone as local time', () => {
    expect(normalizeTimestamp('2024-03-01T10:00:00')).toBe(new Date(2024, 2, 1, 10, 0, 0).toISOString());
    expect(normalizeTimestamp('2024-03-01T10:00')).toBe(new Date(2024, 2, 1, 10, 0, 0).toISOString());
  });

  it('keeps the first and last stamp in source order, not the extremes', () => {
    const range = new TimestampRange();
    for (const value of ['2024-05-01T00:00:00Z', null, '2024-01-01T00:00:00Z', 'x', '2024-03-01T00:00:00Z']) range.note(value);
    expect(range.first).toBe('2024-05-01T00:00:00.000Z');
    expect(range.last).toBe('2024-03-01T00:00:00.000Z');
  });
});

describe('forEachJsonLine', () => {
  it('skips blank lines silently and counts unparsable ones and failing handlers', () => {
    const seen: [unknown, number][] = [];
    const text = '\ufeff{"a":1}\r\n\n   \nnot json\n42\n"s"\n[1]\n{"boom":true}\n{"a":2}';
    const skipped = forEachJsonLine(text, (value, line) => {
      if ((value as { boom?: boolean }).boom) throw new Error('bad');
      seen.push([value, line]);
    });
    expect(skipped).toBe(2);
    expect(seen).toEqual([[{ a: 1 }, 1], [42, 5], ['s', 6], [[1], 7], [{ a: 2 }, 9]]);
  });

  it('counts nothing for an empty text, one for a blank plus a bad line', () => {
    expect(forEachJsonLine('', () => {})).toBe(0);
    expect(forEachJsonLine('  \n{oops', () => {})).toBe(1);
  });
});

describe('contentText', () => {
  it.each<[unknown, string]>([
    ['', ''],
    ['plain', 'plain'],
    [['a', { text: 'b' }, { content: 'c' }, { input: 'd' }, 7, ['nested'], { other: 1 }, { text: 5, content: 'e' }], 'a\nb\nc\nd\ne'],
    [['', 'x'], '\nx'],
    [{ text: 'obj' }, 'obj'],
    [{ content: 'not taken' }, ''],
    [null, ''],
    [12, ''],
  ])('%j gives %j', (value, expected) => {
    expect(contentText(value)).toBe(expected);
  });
});

describe('extractCodeBlocks', () => {
  it.each<[string, { lang: string; code: string }[]]>([
    ['```  py  \nprint(1)\n```', [{ lang: 'py', code: 'print(1)\n' }]],
    ['```\nplain\n```', [{ lang: 'text', code: 'plain\n' }]],
    ['```js\nnever closed\n', []],
    ['a\n```ts\nx\n```\nb\n```sh\ny\n```', [{ lang: 'ts', code: 'x\n' }, { lang: 'sh', code: 'y\n' }]],
    ['```c\nint x;```trailing', [{ lang: 'c', code: 'int x;' }]],
    ['inline ```code``` only', []],
  ])('%j', (text, expected) => {
    expect(extractCodeBlocks(text)).toEqual(expected);
  });
});

describe('injected context and titles', () => {
  it.each<[string, string]>([
    ['<system-reminder>ignore me</system-reminder>', ''],
    ['<SYSTEM-Reminder attr="1">x</system-REMINDER>Real question here', 'Real question here'],
    ['<user_query>Fix the build please</user_query>', 'Fix the build please'],
    ['<environment_context>\n<cwd>/x</cwd>\n</environment_context>\nhello', 'hello'],
    ['<system-reminder>unclosed', '<system-reminder>unclosed'],
    ['<system-reminders>not ours</system-reminders>', '<system-reminders>not ours</system-reminders>'],
    ['Caveat: The messages below were generated by the user\nmore\n\nThe real prompt', 'The real prompt'],
    ['caveat: the messages below were generated and nothing else', ''],
    // The heading belongs to the project instructions below it.
    ['# AGENTS.md instructions for /home/u/app\n\n<INSTRUCTIONS>\nUse tabs.\n</INSTRUCTIONS>', ''],
    ['# AGENTS.md instructions for /home/u/app\n<INSTRUCTIONS>x</INSTRUCTIONS>\nThe real prompt', 'The real prompt'],
    ['# AGENTS.md instructions for /home/u/app, and nothing below it', '# AGENTS.md instructions for /home/u/app, and nothing below it'],
  ])('cleanUserText(%j) = %j', (text, expected) => {
    expect(cleanUserText(text)).toBe(expected);
  });

  it('replaces what it removes by one space', () => {
    expect(stripInjectedContext('a<local-commands>x</local-commands>b')).toBe('a b');
  });

  const user = (text: string): SessionMessage => buildMessage({ id: 'u', role: 'user', text });
  const assistant = (text: string): SessionMessage => buildMessage({ id: 'a', role: 'assistant', text });
  const tool = (text: string): SessionMessage => buildMessage({ id: 't', role: 'tool', text });

  it.each<[string, SessionMessage[], string]>([
    ['skips commands and short prompts', [user('/compact'), user('continue'), user('short.'), user('What is this?')], 'What is this?'],
    ['skips a reminder-only prompt', [user('<System-Reminder>be nice</system-reminder>'), user('Explain the parser')], 'Explain the parser'],
    ['collapses white space', [user('  Fix\n\n the\tbuild  ')], 'Fix the build'],
    ['falls back to an assistant reply', [user('hi'), assistant('A long enough reply')], 'A long enough reply'],
    ['never takes tool output', [tool('some long tool output')], 'Fallback'],
    ['nothing usable', [], 'Fallback'],
  ])('deriveTitle %s', (_name, messages, expected) => {
    expect(deriveTitle(messages, 'Fallback')).toBe(expected);
  });

  it('cuts long titles to 77 units and an ellipsis, keeps 80 whole', () => {
    expect(truncateTitle('x'.repeat(100), 'f')).toBe('x'.repeat(77) + '…');
    expect(truncateTitle('y'.repeat(80), 'f')).toBe('y'.repeat(80));
    expect(truncateTitle(' \u3000 ', 'f')).toBe('f');
    // A cut never leaves half of a surrogate pair behind.
    const cut = truncateTitle('a'.repeat(76) + '😀'.repeat(10), 'f');
    expect(cut).toBe('a'.repeat(76) + '…');
    expect(cutUnits('ab😀', 3)).toBe('ab');
  });

  it('uses its own white-space set', () => {
    expect(trimWs('\u3000\ufeff\u00a0x\u2028\u205f')).toBe('x');
    expect(trimWs('\u200bx\u200b')).toBe('\u200bx\u200b');
  });
});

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

describe('genericMessage', () => {
  it.each<[string, unknown, Partial<SessionMessage> | null]>([
    ['human becomes user', { role: 'Human', content: 'hi' }, { role: 'user', text: 'hi' }],
    ['model becomes assistant', { message: { role: 'model', content: [{ text: 'ok' }] } }, { role: 'assistant', text: 'ok' }],
    ['unknown role', { role: 'developer', content: 'x' }, null],
    ['role beside a message without one', { role: 'user', message: { content: 'x' } }, null],
    ['record text as the last choice', { message: { role: 'ai' }, text: 'outer' }, { role: 'assistant', text: 'outer' }],
    ['empty text without tool calls', { role: 'assistant', content: '' }, null],
    ['empty text with an empty tool_calls array', { role: 'assistant', content: '', tool_calls: [] }, { role: 'assistant', text: '' }],
    ['tool_calls of 0 is not set', { role: 'assistant', content: '', toolCall: 0 }, null],
    ['not an object', 'user', null],
  ])('%s', (_name, record, expected) => {
    const message = genericMessage(record, 3);
    if (expected === null) expect(message).toBeNull();
    else expect(message).toMatchObject({ id: 'generic-3', codeBlocks: [], ...expected });
  });

  it('takes timestamps from the message, then created_at, then the record', () => {
    expect(genericMessage({ timestamp: 1.7e9, message: { role: 'user', content: 'a', created_at: 1.7e12 } }, 0)?.timestamp)
      .toBe('2023-11-14T22:13:20.000Z');
    expect(genericMessage({ timestamp: '2024-01-01', message: { role: 'user', content: 'a' } }, 0)?.timestamp)
      .toBe('2024-01-01T00:00:00.000Z');
  });

  it('keeps an image-only message and names its images by the prefix', () => {
    const record = { role: 'user', content: [{ type: 'image', source: { data: PNG_1x1, media_type: 'image/png' } }] };
    expect(genericMessage(record, 0, new ImageCollector('none'))).toMatchObject({ text: '' });
    expect(genericMessage(record, 0, new ImageCollector('embedded'), 'x-5')?.images?.[0]).toMatchObject({
      id: 'x-5-image-0',
      status: 'embedded',
    });
    expect(genericMessage(record, 4, new ImageCollector('embedded'))?.images?.[0].id).toBe('generic-4-image-0');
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

describe('values inside values', () => {
  it.each<[unknown, unknown]>([
    ['"ls -la /tmp"', 'ls -la /tmp'],
    ['"say \\"hi\\""', 'say "hi"'],
    ['"\\u00e9t\\u00e9"', 'été'],
    ['"unclosed', '"unclosed'],
    ['"a" + "b"', '"a" + "b"'],
    ['"bad \\x escape"', '"bad \\x escape"'],
    ['plain', 'plain'],
    ['""', ''],
    [42, 42],
  ])('decodedJsonText(%j) = %j', (value, expected) => {
    expect(decodedJsonText(value)).toEqual(expected);
  });

  it.each<[unknown, string]>([
    ['provider route has no credential', 'provider route has no credential'],
    [{ message: 'Overloaded' }, 'Overloaded'],
    [{ status: 529, error: { type: 'error', error: { type: 'overloaded_error', message: 'Overloaded' } } }, 'Overloaded'],
    [{ error: 'quota' }, 'quota'],
    [{ code: 7 }, '{"code":7}'],
    [undefined, ''],
  ])('errorText(%j) = %j', (value, expected) => {
    expect(errorText(value)).toBe(expected);
  });
});
