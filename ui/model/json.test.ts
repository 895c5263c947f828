import { describe, expect, it } from 'vitest';
import { decodedJsonText, errorText } from './json';

describe('values inside values', () => {
  it.each<[unknown, unknown]>([
    ['"ls -la /tmp"', 'ls -la /tmp'],
    ['"say \\"hi\\""', 'say "hi"'],
    ['"\\u00e9t\\u00e9"', 'été'],
    ['"unclosed', '"unclosed'],
    ['"a" + "b"', '"a" + "b"'],
    ['"bad \\x escape"', '"bad \\x escape"'],
    ['plain', 'plain'],
    ['""', ''],
    [42, 42],
  ])('decodedJsonText(%j) = %j', (value, expected) => {
    expect(decodedJsonText(value)).toEqual(expected);
  });

  it.each<[unknown, string]>([
    ['provider route has no credential', 'provider route has no credential'],
    [{ message: 'Overloaded' }, 'Overloaded'],
    [{ status: 529, error: { type: 'error', error: { type: 'overloaded_error', message: 'Overloaded' } } }, 'Overloaded'],
    [{ error: 'quota' }, 'quota'],
    [{ code: 7 }, '{"code":7}'],
    [undefined, ''],
  ])('errorText(%j) = %j', (value, expected) => {
    expect(errorText(value)).toBe(expected);
  });
});
