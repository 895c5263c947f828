import { describe, expect, it } from 'vitest';
import { aliasesFrom, keptSelection, resolveAlias } from './aliases';

describe('session aliases', () => {
  const aliases = aliasesFrom([['a', 'b'], ['b', 'c'], ['x', 'y'], ['y', 'x'], ['bad'], [1, 'q'], 'text', ['same', 'same']]);

  it.each([
    ['an id that never moved', 'z', 'z'],
    ['a chain of moves, to its end', 'a', 'c'],
    ['the middle of the chain', 'b', 'c'],
    ['a loop (x → y → x), stopped where it would repeat', 'x', 'y'],
  ])('%s', (_, id, expected) => {
    expect(resolveAlias(aliases, id)).toBe(expected);
  });

  it('keeps only pairs of two different texts from an answer', () => {
    expect([...aliases.keys()].sort()).toEqual(['a', 'b', 'x', 'y']);
    expect(aliasesFrom(null).size).toBe(0);
    expect(aliasesFrom({ a: 'b' }).size).toBe(0);
  });

  it.each([
    ['the open session when listed', 'a', ['a', 'c'], false, 'a'],
    ['where it moved to', 'a', ['c', 'd'], false, 'c'],
    ['an open session read already, though not listed', 'gone', ['c'], true, 'gone'],
    ['the first when it is neither listed nor read', 'gone', ['c', 'd'], false, 'c'],
    ['the first when none is open', null, ['d'], false, 'd'],
    ['none in an empty list', 'gone', [], false, null],
  ] as const)('keeps %s', (_, selected, listed, open, expected) => {
    const ids = new Set<string>(listed);
    expect(keptSelection(selected, (id) => ids.has(id), listed[0] ?? null, aliases, open)).toBe(expected);
  });
});
