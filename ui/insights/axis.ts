// The time axis of the Insights charts: the buckets a span of days falls
// into (weeks starting on the locale's first day), their ticks and labels.
import { localDay, parseLocalDay } from './figures';
import type { InsightsBucket } from './records';
import type { DaySpan } from './range';

// 0 = Sunday … 6 = Saturday, as Date.getDay counts.
export type Weekday = 0 | 1 | 2 | 3 | 4 | 5 | 6;

interface LocaleWithWeek {
  weekInfo?: { firstDay?: number };
  getWeekInfo?: () => { firstDay?: number };
}

// The locale's first day of the week from the engine's locale data; where the
// engine has none, Sunday for the United States (and plain English) and
// Monday elsewhere, as in ISO 8601.
export function weekStartOf(locale: string, LocaleClass: unknown = (Intl as { Locale?: unknown }).Locale): Weekday {
  try {
    if (typeof LocaleClass === 'function') {
      const info = new (LocaleClass as new (tag: string) => LocaleWithWeek)(locale);
      const week = typeof info.getWeekInfo === 'function' ? info.getWeekInfo() : info.weekInfo;
      const first = week?.firstDay;
      if (typeof first === 'number' && first >= 1 && first <= 7) return (first % 7) as Weekday;
    }
  } catch {
    // An engine without week data answers below.
  }
  return /^en(-US)?$/i.test(locale) ? 0 : 1;
}

// The first day of the bucket a day falls in.
export function bucketOf(day: string, bucket: InsightsBucket, weekStart: Weekday): string {
  const date = parseLocalDay(day);
  if (bucket === 'month') return localDay(new Date(date.getFullYear(), date.getMonth(), 1));
  if (bucket === 'week') return localDay(new Date(date.getFullYear(), date.getMonth(), date.getDate() - ((date.getDay() - weekStart + 7) % 7)));
  return day;
}

// Every bucket start from the one holding the span's first day to the one
// holding its last: the axis never reaches past the span.
export function axisBuckets(span: DaySpan, bucket: InsightsBucket, weekStart: Weekday): string[] {
  const out: string[] = [];
  const last = parseLocalDay(span.last);
  let cursor = parseLocalDay(bucketOf(span.first, bucket, weekStart));
  while (cursor <= last) {
    out.push(localDay(cursor));
    cursor =
      bucket === 'month'
        ? new Date(cursor.getFullYear(), cursor.getMonth() + 1, 1)
        : new Date(cursor.getFullYear(), cursor.getMonth(), cursor.getDate() + (bucket === 'week' ? 7 : 1));
  }
  return out;
}

const MONTH_STEPS = [1, 2, 3, 6, 12];

// The indexes of the buckets that get a label, at most `room` of them: every
// bucket when they fit; else days on week starts, then on months' firsts;
// weeks every n-th; months on every 1st, 2nd, 3rd, 6th or 12th month.
export function axisTicks(buckets: readonly string[], bucket: InsightsBucket, weekStart: Weekday, room: number): number[] {
  const all = buckets.map((_, i) => i);
  const fit = Math.max(1, room);
  if (buckets.length <= fit) return all;
  const dates = buckets.map(parseLocalDay);
  if (bucket === 'day') {
    const weekStarts = all.filter((i) => dates[i].getDay() === weekStart);
    if (weekStarts.length <= fit) return weekStarts;
  }
  if (bucket === 'week') {
    const step = Math.ceil(buckets.length / fit);
    return all.filter((i) => i % step === 0);
  }
  // Months (and days too many for weekly labels) land on months' starts.
  const monthStarts = all.filter((i) => bucket === 'month' || dates[i].getDate() === 1);
  for (const step of MONTH_STEPS) {
    const picked = monthStarts.filter((i) => dates[i].getMonth() % step === 0);
    if (picked.length <= fit) return picked;
  }
  const years = monthStarts.filter((i) => dates[i].getMonth() === 0);
  const step = Math.ceil(years.length / fit);
  return years.filter((_, n) => n % step === 0);
}

// A tick's label: days and weeks by their date, months by month; the year
// is added when the span crosses one.
export function tickFormatter(bucket: InsightsBucket, span: DaySpan, locale: string): (day: string) => string {
  const withYear = span.first.slice(0, 4) !== span.last.slice(0, 4);
  const format = new Intl.DateTimeFormat(
    locale,
    bucket === 'month'
      ? { month: 'short', ...(withYear ? { year: 'numeric' } : {}) }
      : { month: 'short', day: 'numeric', ...(withYear ? { year: '2-digit' } : {}) },
  );
  return (day) => format.format(parseLocalDay(day));
}

// A bucket named in full, for the tooltip: a day, a week's first to last
// day, or a month.
export function bucketTitle(start: string, bucket: InsightsBucket, locale: string): string {
  const date = parseLocalDay(start);
  if (bucket === 'month') return new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'long' }).format(date);
  const format = new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'short', day: 'numeric' });
  if (bucket === 'day') return format.format(date);
  return format.formatRange(date, new Date(date.getFullYear(), date.getMonth(), date.getDate() + 6));
}
