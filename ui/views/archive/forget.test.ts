import { describe, expect, it } from 'vitest';
import { cachedSummary } from '../../testing/fakeCore';
import { neighbourAfter } from './forget';

const list = ['a', 'b', 'c', 'd'].map((name) => ({ ...cachedSummary('codex', `/h/${name}`, '1'), id: name }));

describe('the session shown after forgetting', () => {
  it.each([
    ['the open one when it stays', 'b', ['c'], 'b'],
    ['the next one below', 'b', ['b'], 'c'],
    ['past forgotten neighbours', 'b', ['b', 'c'], 'd'],
    ['the one above, at the end of the list', 'd', ['c', 'd'], 'b'],
    ['none when all went', 'a', ['a', 'b', 'c', 'd'], null],
    ['none when none was open', null, ['a'], null],
    ['the first left when the open one is not in the drawn list', 'zz', ['zz', 'a'], 'b'],
  ] as const)('%s', (_, selected, forgotten, expected) => {
    expect(neighbourAfter(list, new Set<string>(forgotten), selected)).toBe(expected);
  });
});
