// Logs of one JSON value per line.

import { isObject, type JsonObject } from './json';
import { isWhiteSpaceChar } from './text';

// Calls the handler with every line that parses; returns the skipped count
// (lines that do not parse and lines whose handler fails).
export function forEachJsonLine(text: string, handler: (value: unknown, line: number) => void): number {
  let skipped = 0;
  let line = 0;
  let start = 0;
  const length = text.length;
  while (start <= length) {
    let end = text.indexOf('\n', start);
    if (end < 0) end = length;
    line++;
    // Trim by moving the bounds, so each line is sliced once.
    let first = start;
    let last = end;
    while (first < last && isWhiteSpaceChar(text.charCodeAt(first))) first++;
    while (last > first && isWhiteSpaceChar(text.charCodeAt(last - 1))) last--;
    start = end + 1;
    if (first === last) continue;
    const piece = text.slice(first, last);
    let value: unknown;
    try {
      value = JSON.parse(piece);
    } catch {
      skipped++;
      continue;
    }
    try {
      handler(value, line);
    } catch {
      skipped++;
    }
  }
  return skipped;
}

// The same for logs whose records are objects: other lines that parse are
// passed over without being counted.
export function forEachJsonObject(text: string, handler: (record: JsonObject, line: number) => void): number {
  return forEachJsonLine(text, (value, line) => {
    if (isObject(value)) handler(value, line);
  });
}
