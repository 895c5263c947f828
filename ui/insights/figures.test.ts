import { describe, expect, it } from 'vitest';
import { calendarWeeks, sessionUsage, totalTokens } from './figures';
import { applyListFilter, withPick } from './listFilter';
import type { InsightsBucketRow } from './records';

function row(bucket: string, agent: string, messages: number, inputTokens: number | null = null): InsightsBucketRow {
  return {
    bucket,
    agent,
    sessions: 1,
    messages,
    userMessages: 0,
    inputTokens,
    outputTokens: null,
    cacheReadTokens: null,
    cacheWriteTokens: null,
    reasoningTokens: null,
    cacheWrite1hTokens: null,
    costMicros: null,
    statedCostMicros: null,
    unpricedMessages: 0,
    unpricedTokens: 0,
    costUsd: null,
  };
}

describe('insights figures', () => {
  it('lays the days out in Monday-first weeks with levels relative to the busiest day', () => {
    const weeks = calendarWeeks([row('2025-06-04', 'codex', 8), row('2025-06-04', 'kimi', 2), row('2025-06-09', 'codex', 1)], new Date(2025, 5, 4), new Date(2025, 5, 10));
    expect(weeks).toHaveLength(2);
    expect(weeks[0][0].day).toBe('2025-06-02'); // the Monday before the first day
    expect(weeks[0].map((c) => c.inRange)).toEqual([false, false, true, true, true, true, true]);
    const june4 = weeks[0][2];
    expect([june4.messages, june4.level]).toEqual([10, 4]);
    expect(weeks[1][0]).toMatchObject({ day: '2025-06-09', messages: 1, level: 1 });
    expect(weeks[1][2]).toMatchObject({ day: '2025-06-11', inRange: false });
  });

  it.each([
    ['nothing stated', [{}, { usage: undefined }], null],
    ['sums what is stated and leaves the rest unknown', [{ usage: { model: 'a', inputTokens: 3 } }, { usage: { model: 'b', inputTokens: 4, outputTokens: 1, costUsd: 0.5 } }], { tokens: { inputTokens: 7, outputTokens: 1, cacheReadTokens: null, cacheWriteTokens: null, reasoningTokens: null }, costUsd: 0.5, models: ['a', 'b'] }],
  ])('session usage: %s', (_name, messages, expected) => {
    expect(sessionUsage(messages)).toEqual(expected);
  });

  it('adds the stated token kinds only', () => {
    expect(totalTokens(row('d', 'codex', 1, null))).toBeNull();
    expect(totalTokens({ ...row('d', 'codex', 1, 5), reasoningTokens: 2 })).toBe(7);
  });

  it('narrows the list to the sessions active on a day, or to a project', () => {
    const at = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h).toISOString();
    const sessions = [
      { id: 'a', startedAt: at(2025, 6, 1), updatedAt: at(2025, 6, 3), project: 'api' },
      { id: 'b', startedAt: at(2025, 6, 5), updatedAt: at(2025, 6, 5), project: 'web' },
      { id: 'c', startedAt: 'not a time', updatedAt: at(2025, 6, 2), project: 'api' },
    ];
    const ids = (filter: Parameters<typeof applyListFilter>[1]) => applyListFilter(sessions, filter).map((s) => s.id);
    expect(ids({})).toEqual(['a', 'b', 'c']);
    expect(ids({ day: '2025-06-02' })).toEqual(['a', 'c']);
    expect(ids({ day: '2025-06-05' })).toEqual(['b']);
    expect(ids({ project: 'api' })).toEqual(['a', 'c']);
    expect(ids({ day: '2025-06-03', project: 'api' })).toEqual(['a']);
  });

  it.each([
    ['a day keeps the project', { project: 'api' }, { day: '2025-06-02' }, { project: 'api', day: '2025-06-02' }],
    ['null lifts the day only', { project: 'api', day: '2025-06-02' }, { day: null }, { project: 'api' }],
    ['a project replaces the project', { project: 'api' }, { project: 'web' }, { project: 'web' }],
    ['the unknown project is a project', {}, { project: '' }, { project: '' }],
  ])('a pick from the view: %s', (_name, filter, pick, expected) => {
    expect(withPick(filter, pick)).toEqual(expected);
  });

  it('starts the calendar weeks on the given weekday', () => {
    const weeks = calendarWeeks([], new Date(2025, 5, 4), new Date(2025, 5, 10), 0);
    expect(weeks[0][0].day).toBe('2025-06-01'); // the Sunday before
    expect(weeks.at(-1)!.at(-1)!.day).toBe('2025-06-14');
  });
});
