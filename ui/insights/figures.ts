// Pure shaping of an insights report for the charts: the calendar grid, the
// series per agent over the axis's buckets, top lists and the token sums.
import { AGENT_IDS, type AgentId, type MessageUsage, type SessionMessage } from '../model/session';
import { TOKEN_KINDS, type InsightsBucketRow, type TokenKind, type UsageTotals } from './records';

function pad(n: number): string {
  return String(n).padStart(2, '0');
}

// A local calendar day as YYYY-MM-DD, the form the core buckets by.
export function localDay(date: Date): string {
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export function parseLocalDay(day: string): Date {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(y, m - 1, d);
}

// The sum of the stated token kinds; null when none was stated.
export function totalTokens(t: Pick<UsageTotals, TokenKind>): number | null {
  let sum: number | null = null;
  for (const kind of TOKEN_KINDS) {
    const value = t[kind];
    if (value !== null) sum = (sum ?? 0) + value;
  }
  return sum;
}

export interface CalendarCell {
  day: string;
  messages: number;
  level: 0 | 1 | 2 | 3 | 4;
  inRange: boolean;
}

// Weeks (columns, starting on `weekStart`, 0 = Sunday) of the days from
// `from` to `to`, each day's message count and a level of 0-4 relative to the
// busiest day.
export function calendarWeeks(rows: readonly InsightsBucketRow[], from: Date, to: Date, weekStart = 1): CalendarCell[][] {
  const perDay = new Map<string, number>();
  for (const row of rows) perDay.set(row.bucket, (perDay.get(row.bucket) ?? 0) + row.messages);
  const max = Math.max(0, ...perDay.values());
  const first = new Date(from.getFullYear(), from.getMonth(), from.getDate());
  first.setDate(first.getDate() - ((first.getDay() - weekStart + 7) % 7)); // back to the week's start
  const lastDay = localDay(to);
  const weeks: CalendarCell[][] = [];
  const fromDay = localDay(from);
  for (let cursor = first; localDay(cursor) <= lastDay; ) {
    const week: CalendarCell[] = [];
    for (let i = 0; i < 7; i++) {
      const day = localDay(cursor);
      const messages = perDay.get(day) ?? 0;
      const level = messages === 0 || max === 0 ? 0 : (Math.min(4, 1 + Math.floor((messages / max) * 3.999)) as 1 | 2 | 3 | 4);
      week.push({ day, messages, level, inRange: day >= fromDay && day <= lastDay });
      cursor = new Date(cursor.getFullYear(), cursor.getMonth(), cursor.getDate() + 1);
    }
    weeks.push(week);
  }
  return weeks;
}

export interface SessionUsage {
  tokens: Record<TokenKind, number | null>;
  costUsd: number | null;
  models: string[];
}

// A session's stated usage, summed over its messages (each API response is
// counted once by its parser).
export function sessionUsage(messages: readonly Pick<SessionMessage, 'usage'>[]): SessionUsage | null {
  const tokens: Record<TokenKind, number | null> = {
    inputTokens: null,
    outputTokens: null,
    cacheReadTokens: null,
    cacheWriteTokens: null,
    reasoningTokens: null,
  };
  let costUsd: number | null = null;
  const models = new Set<string>();
  let any = false;
  for (const { usage } of messages) {
    if (!usage) continue;
    any = true;
    for (const kind of TOKEN_KINDS) {
      const value = (usage as MessageUsage)[kind];
      if (value !== undefined) tokens[kind] = (tokens[kind] ?? 0) + value;
    }
    if (usage.costUsd !== undefined) costUsd = (costUsd ?? 0) + usage.costUsd;
    if (usage.model) models.add(usage.model);
  }
  return any ? { tokens, costUsd, models: [...models] } : null;
}

// 1234 → "1.2K", 5_600_000 → "5.6M".
export function compactNumber(value: number, locale: string): string {
  return new Intl.NumberFormat(locale, { notation: 'compact', maximumFractionDigits: 1 }).format(value);
}

// One series of a chart: an agent, or the smallest agents grouped as "other".
export interface ChartSeries {
  key: AgentId | 'other';
  members: string[];
  tokens: number[];
  messages: number[];
  // null in a bucket where no message had a price.
  costMicros: (number | null)[];
}

export interface ChartData {
  buckets: string[];
  series: ChartSeries[];
}

// More series than this and the colours stop being told apart: the smallest
// are drawn as one "other" series.
export const MAX_SERIES = 12;

// The day rows regrouped into the axis's buckets (`bucketOf` maps a day to
// its bucket), one series per agent with any activity, in the registry's
// order; past `maxSeries` the smallest by tokens, then messages, become
// "other". Days outside the axis are left out.
export function chartData(
  rows: readonly InsightsBucketRow[],
  buckets: readonly string[],
  bucketOf: (day: string) => string,
  maxSeries = MAX_SERIES,
): ChartData {
  const index = new Map(buckets.map((b, i) => [b, i]));
  const byAgent = new Map<string, ChartSeries>();
  const empty = (key: ChartSeries['key'], members: string[]): ChartSeries => ({
    key,
    members,
    tokens: new Array<number>(buckets.length).fill(0),
    messages: new Array<number>(buckets.length).fill(0),
    costMicros: new Array<number | null>(buckets.length).fill(null),
  });
  for (const row of rows) {
    const at = index.get(bucketOf(row.bucket));
    if (at === undefined) continue;
    let series = byAgent.get(row.agent);
    if (!series) byAgent.set(row.agent, (series = empty(row.agent as AgentId, [row.agent])));
    addInto(series, at, row);
  }
  const active = [...byAgent.values()].filter((s) => s.tokens.some(Boolean) || s.messages.some(Boolean) || s.costMicros.some((c) => c !== null));
  const registry = (key: string) => {
    const i = (AGENT_IDS as readonly string[]).indexOf(key);
    return i < 0 ? AGENT_IDS.length : i;
  };
  active.sort((a, b) => registry(a.key) - registry(b.key) || a.key.localeCompare(b.key));
  if (active.length <= maxSeries) return { buckets: [...buckets], series: active };
  const size = (s: ChartSeries) => [sum(s.tokens), sum(s.messages)] as const;
  const bySize = [...active].sort((a, b) => {
    const [at, am] = size(a);
    const [bt, bm] = size(b);
    return bt - at || bm - am || registry(a.key) - registry(b.key);
  });
  const kept = new Set(bySize.slice(0, maxSeries - 1));
  const other = empty('other', []);
  for (const s of active) {
    if (kept.has(s)) continue;
    other.members.push(...s.members);
    s.tokens.forEach((_, i) => addInto(other, i, { tokens: s.tokens[i], messages: s.messages[i], costMicros: s.costMicros[i] }));
  }
  return { buckets: [...buckets], series: [...active.filter((s) => kept.has(s)), other] };
}

function sum(values: readonly number[]): number {
  return values.reduce((a, b) => a + b, 0);
}

function addInto(series: ChartSeries, at: number, row: InsightsBucketRow | { tokens: number; messages: number; costMicros: number | null }) {
  const tokens = 'bucket' in row ? (totalTokens(row) ?? 0) : row.tokens;
  series.tokens[at] += tokens;
  series.messages[at] += row.messages;
  const cost = row.costMicros;
  if (typeof cost === 'number') series.costMicros[at] = (series.costMicros[at] ?? 0) + cost;
}

// The top rows by the measure the list is named for, largest first; ties by
// name, so the order is stable.
export function topRows<T extends { name: string }>(rows: readonly T[], measure: (row: T) => number, limit = 10): T[] {
  return [...rows].sort((a, b) => measure(b) - measure(a) || a.name.localeCompare(b.name)).slice(0, limit);
}
