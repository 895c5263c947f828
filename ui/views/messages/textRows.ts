// A long text as rows of monospace output: its lines, with any line longer
// than ROW_CHARS cut into several rows so no row costs more than a little
// layout, and terminal escapes taken out of what is shown. Only the rows a
// reader can see are ever turned into strings.

export const ROW_CHARS = 2000;

// CSI (colours, cursor moves), OSC (titles, links: ended by BEL or ST), the
// other escapes (with their intermediate bytes, as in a character set's), the 8-bit CSI, and any other control character
// except the tab.
const TERMINAL_CODES =
  // eslint-disable-next-line no-control-regex
  /\u001b\[[0-?]*[ -/]*[@-~]?|\u001b\][^\u0007\u001b]*(?:\u0007|\u001b\\)?|\u001b[ -/]*[0-~]?|\u009b[0-?]*[ -/]*[@-~]?|[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g;

export function stripTerminalCodes(text: string): string {
  return text.replace(TERMINAL_CODES, '');
}

// Lines of the text as a reader counts them: a final line break ends the
// last line rather than starting an empty one.
export function countLines(text: string): number {
  if (text === '') return 0;
  let lines = 1;
  for (let at = text.indexOf('\n'); at !== -1; at = text.indexOf('\n', at + 1)) lines += 1;
  return text.endsWith('\n') ? lines - 1 : lines;
}

// Where a row that starts at `start` may end, at most ROW_CHARS later: before
// the line break, else at the limit moved back so it splits neither a
// surrogate pair nor an escape sequence.
function rowEnd(text: string, start: number, lineEnd: number): number {
  if (lineEnd - start <= ROW_CHARS) return lineEnd;
  let end = start + ROW_CHARS;
  const escape = text.lastIndexOf('\u001b', end - 1);
  if (escape > start && end - escape < 64) end = escape;
  const code = text.charCodeAt(end - 1);
  if (code >= 0xd800 && code <= 0xdbff && end - 1 > start) end -= 1;
  return end;
}

// Row boundaries, [starts[i], ends[i]) in text, at most `limit` of them.
export interface Rows {
  starts: Int32Array;
  ends: Int32Array;
  count: number;
  // Whether rows were left out past the limit.
  cut: boolean;
}

function walkRows(text: string, limit: number, visit: (start: number, end: number) => void): number {
  let count = 0;
  let start = 0;
  const length = text.endsWith('\n') ? text.length - 1 : text.length;
  if (text === '') return 0;
  while (count < limit) {
    const lineBreak = text.indexOf('\n', start);
    const lineEnd = lineBreak === -1 || lineBreak > length ? length : lineBreak;
    const end = rowEnd(text, start, lineEnd);
    visit(start, end);
    count += 1;
    if (end < lineEnd) start = end;
    else if (lineEnd >= length) return count;
    else start = lineEnd + 1;
  }
  return count;
}

export function splitRows(text: string, limit = Number.MAX_SAFE_INTEGER): Rows {
  // Counted first, so the boundaries take two flat arrays and no more.
  const total = walkRows(text, limit === Number.MAX_SAFE_INTEGER ? limit : limit + 1, () => undefined);
  const count = Math.min(total, limit);
  const starts = new Int32Array(count);
  const ends = new Int32Array(count);
  let i = 0;
  walkRows(text, count, (start, end) => {
    starts[i] = start;
    ends[i] = end;
    i += 1;
  });
  return { starts, ends, count, cut: total > count };
}

// The shown text of one row (carriage returns of Windows line ends go with
// the other control characters).
export function rowText(text: string, rows: Rows, index: number): string {
  return stripTerminalCodes(text.slice(rows.starts[index], rows.ends[index]));
}
