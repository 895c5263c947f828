import { describe, expect, it } from 'vitest';
import { ROW_CHARS, countLines, rowText, splitRows, stripTerminalCodes } from './textRows';

const rowsOf = (text: string, limit?: number) => {
  const rows = splitRows(text, limit);
  return Array.from({ length: rows.count }, (_, i) => rowText(text, rows, i));
};

describe('terminal codes', () => {
  it.each([
    ['colours', '\u001b[31;1mred\u001b[0m plain', 'red plain'],
    ['cursor moves and erases', 'a\u001b[2K\u001b[1Gb', 'ab'],
    ['a window title ended by BEL', '\u001b]0;title\u0007text', 'text'],
    ['a link ended by ST', '\u001b]8;;http://x\u001b\\link\u001b]8;;\u001b\\', 'link'],
    ['two-character escapes', '\u001b(Bx\u001b=', 'x'],
    ['the 8-bit CSI', '\u009b32mgreen', 'green'],
    ['a bare escape at the end', 'cut\u001b', 'cut'],
    ['other control characters, but not the tab', 'a\u0000b\u0008c\r\td\u007f', 'abc\td'],
  ])('takes out %s', (_name, input, shown) => {
    expect(stripTerminalCodes(input)).toBe(shown);
  });
});

describe('lines and rows', () => {
  it.each([
    ['', 0],
    ['one', 1],
    ['one\n', 1],
    ['one\ntwo', 2],
    ['\n\n', 2],
  ])('counts the lines of %j as %i', (text, lines) => {
    expect(countLines(text)).toBe(lines);
    expect(splitRows(text).count).toBe(lines);
  });

  it('keeps empty lines and Windows line ends as rows of their own', () => {
    expect(rowsOf('a\r\n\r\nb\n')).toEqual(['a', '', 'b']);
  });

  it('cuts a long line into rows of at most the row width, splitting no character or escape', () => {
    const long = 'x'.repeat(ROW_CHARS - 1) + '😀' + 'y'.repeat(10);
    expect(rowsOf(long)).toEqual(['x'.repeat(ROW_CHARS - 1), '😀' + 'y'.repeat(10)]);
    const coloured = 'x'.repeat(ROW_CHARS - 3) + '\u001b[31mred\u001b[0m';
    expect(rowsOf(coloured)).toEqual(['x'.repeat(ROW_CHARS - 3), 'red']);
    const single = 'z'.repeat(ROW_CHARS * 5 + 1);
    expect(rowsOf(single).map((r) => r.length)).toEqual([ROW_CHARS, ROW_CHARS, ROW_CHARS, ROW_CHARS, ROW_CHARS, 1]);
  });

  it('stops at a limit and says rows were left out', () => {
    const text = Array.from({ length: 100 }, (_, i) => `line ${i}`).join('\n');
    const rows = splitRows(text, 24);
    expect([rows.count, rows.cut, rowText(text, rows, 23)]).toEqual([24, true, 'line 23']);
    expect(splitRows(text, 100).cut).toBe(false);
  });
});
