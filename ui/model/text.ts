// White space and lengths (UTF-16 code units).

// Our own white-space set, so results do not depend on the engine's trim.
const WS_CLASS = '\\t\\n\\v\\f\\r \\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff';
const LEADING_WS = new RegExp(`^[${WS_CLASS}]+`);
const TRAILING_WS = new RegExp(`[${WS_CLASS}]+$`);
const WS_RUN = new RegExp(`[${WS_CLASS}]+`, 'g');
const NON_WS = new RegExp(`[^${WS_CLASS}]`);

export function isWhiteSpaceChar(code: number): boolean {
  return (
    (code >= 0x09 && code <= 0x0d) ||
    code === 0x20 ||
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

export function trimWs(text: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && isWhiteSpaceChar(text.charCodeAt(start))) start++;
  while (end > start && isWhiteSpaceChar(text.charCodeAt(end - 1))) end--;
  return start === 0 && end === text.length ? text : text.slice(start, end);
}

export function isBlank(text: string): boolean {
  return !NON_WS.test(text);
}

// A text that holds more than white space, trimmed; else nothing.
export function trimmedText(value: unknown): string | undefined {
  return typeof value === 'string' && !isBlank(value) ? trimWs(value) : undefined;
}

export function collapseWs(text: string): string {
  return text.replace(WS_RUN, ' ').replace(LEADING_WS, '').replace(TRAILING_WS, '');
}

// The first `max` units; a cut that would split a surrogate pair drops its
// first half, so the result stays valid text.
export function cutUnits(text: string, max: number): string {
  if (text.length <= max) return text;
  let end = max;
  const last = text.charCodeAt(end - 1);
  const next = text.charCodeAt(end);
  if (last >= 0xd800 && last <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) end--;
  return text.slice(0, end);
}
