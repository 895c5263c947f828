// Plain JSON values as the logs give them: which members are there, which
// hold a text, and values written back as compact JSON.

export type JsonObject = { [key: string]: unknown };

export function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// A member is present when it exists and is not null.
export function isPresent(value: unknown): boolean {
  return value !== undefined && value !== null;
}

// The first present of the named members, whatever its type.
export function firstPresent(object: JsonObject, ...keys: string[]): unknown {
  for (const key of keys) {
    const value = object[key];
    if (value !== undefined && value !== null) return value;
  }
  return undefined;
}

// "Set": any object or array (even empty), a non-empty text, a non-zero
// number or true.
export function isSet(value: unknown): boolean {
  if (typeof value === 'object') return value !== null;
  if (typeof value === 'string') return value.length > 0;
  if (typeof value === 'number') return value !== 0 && !Number.isNaN(value);
  return value === true;
}

export function textOr(value: unknown, fallback: string): string {
  return typeof value === 'string' ? value : fallback;
}

export function textOf(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

// A small JSON file kept beside a log (a session's title, folder and times):
// its top-level object, or nothing when absent, invalid or not an object.
export function sideFileObject(text: string | undefined): JsonObject | undefined {
  if (text === undefined) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  return isObject(value) ? value : undefined;
}

// Compact JSON in source member order with non-ASCII written as itself; an
// absent value is written as the empty text.
export function compactJson(value: unknown): string {
  try {
    const text = JSON.stringify(value === undefined ? '' : value);
    return typeof text === 'string' ? text : '""';
  } catch {
    // Only values too deep for the engine's writer get here.
    return '""';
  }
}

// A tool call's arguments: a text as it is, anything else as compact JSON
// (an absent value as the JSON of the empty text).
export function argumentsText(value: unknown): string {
  return typeof value === 'string' ? value : compactJson(value);
}

// A text that is itself a JSON-encoded text ("\"ls -la\"") decoded once;
// any other value as it is.
export function decodedJsonText(value: unknown): unknown {
  if (typeof value !== 'string' || value.length < 2 || value.charCodeAt(0) !== 34 || value.charCodeAt(value.length - 1) !== 34) {
    return value;
  }
  // Without escapes, quotation marks or control characters inside, the
  // decoded text is what stands between the quotation marks.
  let plain = true;
  for (let i = 1; i < value.length - 1 && plain; i++) {
    const code = value.charCodeAt(i);
    plain = code !== 34 && code !== 92 && code >= 0x20;
  }
  if (plain) return value.slice(1, -1);
  try {
    const decoded: unknown = JSON.parse(value);
    return typeof decoded === 'string' ? decoded : value;
  } catch {
    return value;
  }
}

// The words of an error as logs record it: a text as it is, an object by its
// message, looked for down its nested `error` members (API errors arrive as
// {status, error: {error: {message}}}), else its compact JSON.
export function errorText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (!isObject(value)) return isPresent(value) ? compactJson(value) : '';
  let inner: unknown = value;
  for (let depth = 0; depth < 4 && isObject(inner); depth++) {
    if (typeof inner.message === 'string' && inner.message.length > 0) return inner.message;
    if (typeof inner.error === 'string' && inner.error.length > 0) return inner.error;
    inner = inner.error;
  }
  return compactJson(value);
}
