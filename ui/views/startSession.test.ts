import { describe, expect, it } from 'vitest';
import { startSession, type StartList } from './startSession';

const list = (over: Partial<StartList> = {}): StartList => ({
  ready: true,
  scanning: false,
  listed: (id) => ['a', 'b', 'moved-to'].includes(id),
  newest: 'a',
  aliases: new Map([['old', 'moved-to']]),
  ...over,
});

describe('the session a start opens', () => {
  it.each([
    ['the remembered one', 'b', list(), { id: 'b', final: true }],
    ['where the remembered one moved', 'old', list(), { id: 'moved-to', final: true }],
    ['the newest when none is remembered', null, list(), { id: 'a', final: true }],
    ['the newest when the remembered one is gone', 'gone', list(), { id: 'a', final: true }],
    ['the newest meanwhile while a scan may still list it', 'gone', list({ scanning: true }), { id: 'a', final: false }],
    ['the remembered one at once while a scan runs', 'b', list({ scanning: true }), { id: 'b', final: true }],
    ['nothing before the list is read', 'b', list({ ready: false }), { id: null, final: false }],
    ['nothing from an empty archive', null, list({ newest: null, listed: () => false }), { id: null, final: false }],
  ] as const)('%s', (_name, remembered, given, expected) => {
    expect(startSession(remembered, given)).toEqual(expected);
  });
});
