import { describe, expect, it } from 'vitest';
import { ImageCollector } from './images';
import { contentText, extractCodeBlocks, genericMessage } from './messages';
import type { SessionMessage } from './session';

const PNG_1x1 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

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
