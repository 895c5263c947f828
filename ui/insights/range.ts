// The span of days the Insights view answers for: a preset relative to today
// or two chosen days, resolved to local days and to the times sent to the core.
import { localDay, parseLocalDay } from './figures';

export const RANGE_PRESETS = ['last7', 'last30', 'thisMonth', 'lastMonth', 'thisYear', 'all'] as const;
export type RangePreset = (typeof RANGE_PRESETS)[number];

export type RangeChoice = { preset: RangePreset } | { preset: 'custom'; first: string; last: string };

// First and last local day, both included, as YYYY-MM-DD.
export interface DaySpan {
  first: string;
  last: string;
}

export interface DataRange {
  first: string | null;
  last: string | null;
}

const DAY_PATTERN = /^\d{4}-\d{2}-\d{2}$/;

export function isDay(text: unknown): text is string {
  return typeof text === 'string' && DAY_PATTERN.test(text) && localDay(parseLocalDay(text)) === text;
}

// The core may state the data's ends as days or as times; either becomes a
// local day, anything else is unknown.
export function dayOfStamp(stamp: string | null | undefined): string | null {
  if (typeof stamp !== 'string') return null;
  if (isDay(stamp)) return stamp;
  const ms = Date.parse(stamp);
  return Number.isFinite(ms) ? localDay(new Date(ms)) : null;
}

const addDays = (date: Date, n: number) => new Date(date.getFullYear(), date.getMonth(), date.getDate() + n);

// "All time" spans the data's first to last day (today while nothing is known).
export function resolveRange(choice: RangeChoice, now: Date, data: DataRange): DaySpan {
  const today = localDay(now);
  switch (choice.preset) {
    case 'last7':
      return { first: localDay(addDays(now, -6)), last: today };
    case 'last30':
      return { first: localDay(addDays(now, -29)), last: today };
    case 'thisMonth':
      return { first: localDay(new Date(now.getFullYear(), now.getMonth(), 1)), last: today };
    case 'lastMonth':
      return {
        first: localDay(new Date(now.getFullYear(), now.getMonth() - 1, 1)),
        last: localDay(new Date(now.getFullYear(), now.getMonth(), 0)),
      };
    case 'thisYear':
      return { first: localDay(new Date(now.getFullYear(), 0, 1)), last: today };
    case 'all': {
      const first = dayOfStamp(data.first) ?? today;
      const last = dayOfStamp(data.last) ?? first;
      return first <= last ? { first, last } : { first: last, last: first };
    }
    case 'custom':
      return choice.first <= choice.last ? { first: choice.first, last: choice.last } : { first: choice.last, last: choice.first };
  }
}

// The times of a span for load_insights: from the start of its first local
// day to the last moment of its last one.
export function spanTimes(span: DaySpan): { from: string; to: string } {
  const end = addDays(parseLocalDay(span.last), 1);
  return { from: parseLocalDay(span.first).toISOString(), to: new Date(end.getTime() - 1).toISOString() };
}

// What "all time" asks the core for before the data's ends are known.
export const ALL_TIME = { from: new Date(0).toISOString(), to: '9999-12-31T23:59:59.999Z' };

export function serializeRange(choice: RangeChoice): string {
  return choice.preset === 'custom' ? `custom:${choice.first}:${choice.last}` : choice.preset;
}

export function parseRange(text: string | null): RangeChoice | null {
  if (text === null) return null;
  if ((RANGE_PRESETS as readonly string[]).includes(text)) return { preset: text as RangePreset };
  const match = /^custom:(\d{4}-\d{2}-\d{2}):(\d{4}-\d{2}-\d{2})$/.exec(text);
  if (match && isDay(match[1]) && isDay(match[2])) return { preset: 'custom', first: match[1], last: match[2] };
  return null;
}
