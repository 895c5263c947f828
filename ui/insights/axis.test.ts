import { describe, expect, it } from 'vitest';
import { axisBuckets, axisTicks, bucketOf, bucketTitle, tickFormatter, weekStartOf, type Weekday } from './axis';
import { resolveRange, spanTimes, parseRange, serializeRange, type RangeChoice } from './range';

describe('ranges', () => {
  // A Wednesday in mid-March, local time.
  const now = new Date(2026, 2, 18, 15, 30);
  const data = { first: '2024-11-05', last: '2026-02-27' };
  it.each<[string, RangeChoice, string, string]>([
    ['7 days end today', { preset: 'last7' }, '2026-03-12', '2026-03-18'],
    ['30 days end today', { preset: 'last30' }, '2026-02-17', '2026-03-18'],
    ['this month', { preset: 'thisMonth' }, '2026-03-01', '2026-03-18'],
    ['last month ends on its own last day', { preset: 'lastMonth' }, '2026-02-01', '2026-02-28'],
    ['this year', { preset: 'thisYear' }, '2026-01-01', '2026-03-18'],
    ['all time is the data, not today', { preset: 'all' }, '2024-11-05', '2026-02-27'],
    ['a custom range given backwards', { preset: 'custom', first: '2025-05-09', last: '2025-04-01' }, '2025-04-01', '2025-05-09'],
  ])('%s', (_name, choice, first, last) => {
    expect(resolveRange(choice, now, data)).toEqual({ first, last });
  });

  it('takes last month across a year and the data ends given as times', () => {
    expect(resolveRange({ preset: 'lastMonth' }, new Date(2027, 0, 3), data)).toEqual({ first: '2026-12-01', last: '2026-12-31' });
    const stamps = { first: new Date(2025, 0, 2, 23, 50).toISOString(), last: new Date(2025, 0, 9, 0, 10).toISOString() };
    expect(resolveRange({ preset: 'all' }, now, stamps)).toEqual({ first: '2025-01-02', last: '2025-01-09' });
    expect(resolveRange({ preset: 'all' }, now, { first: null, last: null })).toEqual({ first: '2026-03-18', last: '2026-03-18' });
  });

  it('asks the core for whole local days', () => {
    const { from, to } = spanTimes({ first: '2025-06-02', last: '2025-06-03' });
    expect(new Date(from).getTime()).toBe(new Date(2025, 5, 2).getTime());
    expect(new Date(to).getTime()).toBe(new Date(2025, 5, 4).getTime() - 1);
  });

  it.each([
    ['last30', { preset: 'last30' }],
    ['custom:2025-01-31:2025-03-01', { preset: 'custom', first: '2025-01-31', last: '2025-03-01' }],
    ['custom:2025-02-30:2025-03-01', null],
    ['lastDecade', null],
    ['custom:2025-01-01', null],
  ])('keeps the range as %s', (text, choice) => {
    expect(parseRange(text)).toEqual(choice);
    if (choice) expect(serializeRange(choice as RangeChoice)).toBe(text);
  });
});

describe('the time axis', () => {
  it.each<[string, unknown, Weekday]>([
    ['en-US from the engine', undefined, 0],
    ['zh-CN from the engine', undefined, 1],
    ['en-GB from the engine', undefined, 1],
    ['en without week data', null, 0],
    ['en-US without week data', null, 0],
    ['zh-CN without week data', null, 1],
    ['de without week data', null, 1],
  ])('the week starts for %s', (name, engine, expected) => {
    const locale = name.split(' ')[0];
    expect(weekStartOf(locale, engine === undefined ? Intl.Locale : engine)).toBe(expected);
  });

  it('reads the newer getWeekInfo and ignores a broken answer', () => {
    class Saturday {
      getWeekInfo() {
        return { firstDay: 6 };
      }
    }
    class Broken {
      get weekInfo(): never {
        throw new Error('no data');
      }
    }
    expect(weekStartOf('ar-EG', Saturday)).toBe(6);
    expect(weekStartOf('zh-CN', Broken)).toBe(1);
  });

  it.each<[string, 'day' | 'week' | 'month', Weekday, string]>([
    ['2025-06-04', 'week', 1, '2025-06-02'],
    ['2025-06-04', 'week', 0, '2025-06-01'],
    ['2025-06-01', 'week', 1, '2025-05-26'],
    ['2025-06-01', 'week', 0, '2025-06-01'],
    ['2025-06-30', 'month', 1, '2025-06-01'],
    ['2025-06-30', 'day', 1, '2025-06-30'],
  ])('%s falls in the %s starting on %s…', (day, bucket, weekStart, expected) => {
    expect(bucketOf(day, bucket, weekStart)).toBe(expected);
  });

  it.each<[string, 'day' | 'week' | 'month', Weekday, number, string, string]>([
    // All the data in one month: the weekly axis holds that month's weeks, not years.
    ['one month by week', 'week', 1, 5, '2026-12-28', '2027-01-25'],
    ['one month by month', 'month', 1, 1, '2027-01-01', '2027-01-01'],
    ['a week by day, last day included', 'day', 1, 7, '2027-01-01', '2027-01-07'],
    ['Sunday weeks (the 31st is a Sunday)', 'week', 0, 6, '2026-12-27', '2027-01-31'],
  ])('%s', (_name, bucket, weekStart, count, first, last) => {
    const span = _name.startsWith('a week') ? { first: '2027-01-01', last: '2027-01-07' } : { first: '2027-01-01', last: '2027-01-31' };
    const buckets = axisBuckets(span, bucket, weekStart);
    expect([buckets.length, buckets[0], buckets.at(-1)]).toEqual([count, first, last]);
  });

  it('puts ticks on whole weeks and months, within the room given', () => {
    const days = axisBuckets({ first: '2026-01-01', last: '2026-03-31' }, 'day', 1);
    const dayTicks = axisTicks(days, 'day', 1, 14).map((i) => days[i]);
    expect(dayTicks[0]).toBe('2026-01-05'); // the first Monday
    expect(dayTicks.every((d) => new Date(d + 'T12:00').getDay() === 1)).toBe(true);
    expect(axisTicks(days, 'day', 1, 5).map((i) => days[i])).toEqual(['2026-01-01', '2026-02-01', '2026-03-01']);
    expect(axisTicks(days, 'day', 1, 100)).toHaveLength(days.length);

    const weeks = axisBuckets({ first: '2025-01-01', last: '2026-12-31' }, 'week', 1);
    const weekTicks = axisTicks(weeks, 'week', 1, 10);
    expect(weekTicks.length).toBeLessThanOrEqual(10);
    const gaps = weekTicks.slice(1).map((i, n) => i - weekTicks[n]);
    expect(new Set(gaps).size).toBe(1); // a whole number of weeks apart, always the same

    const months = axisBuckets({ first: '2023-01-15', last: '2026-12-31' }, 'month', 1);
    expect(axisTicks(months, 'month', 1, 8).map((i) => months[i])).toEqual(['2023-01-01', '2023-07-01', '2024-01-01', '2024-07-01', '2025-01-01', '2025-07-01', '2026-01-01', '2026-07-01']);
    const decade = axisBuckets({ first: '2000-01-01', last: '2026-12-31' }, 'month', 1);
    expect(axisTicks(decade, 'month', 1, 5).length).toBeLessThanOrEqual(5);
  });

  it('labels days by date and months by month, in the language, with the year across years', () => {
    const span = { first: '2026-06-01', last: '2026-06-30' };
    expect(tickFormatter('day', span, 'en')('2026-06-02')).toBe('Jun 2');
    expect(tickFormatter('day', span, 'zh-CN')('2026-06-02')).toBe('6月2日');
    expect(tickFormatter('month', { first: '2025-11-01', last: '2026-02-01' }, 'en')('2026-01-01')).toBe('Jan 2026');
    expect(bucketTitle('2026-06-01', 'week', 'en').replace(/\s/g, ' ')).toBe('Jun 1 – 7, 2026');
    expect(bucketTitle('2026-06-01', 'month', 'zh-CN')).toBe('2026年6月');
  });
});
