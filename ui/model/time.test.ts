import { describe, expect, it } from 'vitest';
import { TimestampRange, formatEpochMs, normalizeTimestamp } from './time';

describe('normalizeTimestamp', () => {
  it.each<[unknown, string | undefined]>([
    [1.7e9, '2023-11-14T22:13:20.000Z'],
    [1.7e12, '2023-11-14T22:13:20.000Z'],
    [1e12, '+033658-09-27T01:46:40.000Z'],
    [0, '1970-01-01T00:00:00.000Z'],
    [-1, '1969-12-31T23:59:59.000Z'],
    [1.5, '1970-01-01T00:00:01.500Z'],
    [1700000000123.9, '2023-11-14T22:13:20.123Z'],
    [8.64e15 + 1, undefined],
    [Number.NaN, undefined],
    [Number.POSITIVE_INFINITY, undefined],
    ['2024-03-01T10:00:00+02:00', '2024-03-01T08:00:00.000Z'],
    ['2024-03-01T10:00:00-0530', '2024-03-01T15:30:00.000Z'],
    ['2024-03-01t10:00:00z', '2024-03-01T10:00:00.000Z'],
    ['2024-03-01 10:00:00Z', '2024-03-01T10:00:00.000Z'],
    ['2024-03-01T10:00:00.123999Z', '2024-03-01T10:00:00.123Z'],
    ['2024-03-01T10:00:00.9Z', '2024-03-01T10:00:00.900Z'],
    ['2024-03-01T10:00:00.000Z', '2024-03-01T10:00:00.000Z'],
    ['2024-03-01T10:00:60.000Z', '2024-03-01T10:01:00.000Z'],
    ['2024-02-30T10:00:00.000Z', undefined],
    ['2024-02-29T23:59:59Z', '2024-02-29T23:59:59.000Z'],
    ['2023-02-29T00:00:00Z', undefined],
    ['2024-03-01T24:00:00Z', undefined],
    ['2024-03-01T10:00:00.12Z', '2024-03-01T10:00:00.120Z'],
    ['2024-03-01T10:00:00.12345678901234567890Z', '2024-03-01T10:00:00.123Z'],
    ['2024-03-01T10:00:00.Z', undefined],
    ['2024-03-01T10:00:00.1x3Z', undefined],
    ['2024-03-01T10:00:0xZ', undefined],
    ['2024-03-01', '2024-03-01T00:00:00.000Z'],
    ['0099-01-01', '0099-01-01T00:00:00.000Z'],
    ['+033658-09-27T01:46:40Z', '+033658-09-27T01:46:40.000Z'],
    // Texts that are not ISO 8601 are no time at all, whatever a lenient
    // date parser would make of them.
    ['not a date', undefined],
    ['[trimmed for fixture]', undefined],
    ['1', undefined],
    ['2024-02-30', undefined],
    ['2024-03-01T25:00:00Z', undefined],
    [' 2024-03-01', undefined],
    ['', undefined],
    [null, undefined],
    [true, undefined],
    [{}, undefined],
    [undefined, undefined],
  ])('%j gives %j', (value, expected) => {
    expect(normalizeTimestamp(value)).toBe(expected);
  });

  it('formats epoch milliseconds exactly as the engine does', () => {
    const samples = [0, -1, 1, 951782400000, 951868799999, -62167219200000, -62167219200001, 253402300799999, 253402300800000, 8.64e15, -8.64e15];
    let seed = 7;
    for (let i = 0; i < 2000; i++) {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      samples.push(Math.trunc((seed / 2147483648 - 0.5) * 2 * 8.64e15), Math.trunc((seed / 2147483648) * 4.1e12));
    }
    for (const ms of samples) expect(formatEpochMs(ms)).toBe(new Date(ms).toISOString());
    expect(formatEpochMs(8.64e15 + 1)).toBeUndefined();
  });

  it('reads a date-time without a zone as local time', () => {
    expect(normalizeTimestamp('2024-03-01T10:00:00')).toBe(new Date(2024, 2, 1, 10, 0, 0).toISOString());
    expect(normalizeTimestamp('2024-03-01T10:00')).toBe(new Date(2024, 2, 1, 10, 0, 0).toISOString());
  });

  it('keeps the first and last stamp in source order, not the extremes', () => {
    const range = new TimestampRange();
    for (const value of ['2024-05-01T00:00:00Z', null, '2024-01-01T00:00:00Z', 'x', '2024-03-01T00:00:00Z']) range.note(value);
    expect(range.first).toBe('2024-05-01T00:00:00.000Z');
    expect(range.last).toBe('2024-03-01T00:00:00.000Z');
  });
});
