import { describe, expect, it } from 'vitest';
import { forEachJsonLine } from './jsonLines';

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
