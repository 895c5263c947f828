import { describe, expect, it } from 'vitest';
import { AGENT_IDS } from '../model/session';
import { bucketOf } from './axis';
import { chartData, topRows } from './figures';
import { formatCost } from './money';
import type { InsightsBucketRow } from './records';
import { tooltipContent } from './tooltip';

function row(bucket: string, agent: string, messages: number, inputTokens: number, costMicros: number | null = null): InsightsBucketRow {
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
    statedCostMicros: null,
    unpricedMessages: 0,
    unpricedTokens: 0,
    costUsd: null,
    costMicros,
  };
}

describe('cost from micro-dollars', () => {
  it.each([
    [0, 'en', '$0.00'],
    [15_000, 'en', '$0.02'], // half a cent rounds up
    [14_999, 'en', '$0.01'],
    [1_234_565_000, 'en', '$1,234.57'],
    [4_200, 'en', '$0.0042'],
    [50, 'en', '$0.0001'],
    [49, 'en', '$0.00'],
    [-15_000, 'en', '-$0.02'],
    [2_500_000, 'zh-CN', 'US$2.50'],
  ])('%d µ$ in %s is %s', (micros, locale, text) => {
    expect(formatCost(micros, locale)).toBe(text);
  });
});

describe('chart series', () => {
  const weekOf = (day: string) => bucketOf(day, 'week', 1);

  it('regroups the days into the axis buckets, leaving out days beyond it and agents without activity', () => {
    const rows = [row('2025-06-02', 'codex', 2, 100, 10), row('2025-06-08', 'codex', 1, 50, null), row('2025-06-09', 'codex', 4, 7, 3), row('2025-07-01', 'codex', 9, 9, 9), row('2025-06-03', 'gemini', 0, 0)];
    const data = chartData(rows, ['2025-06-02', '2025-06-09'], weekOf);
    expect(data.series).toHaveLength(1);
    expect(data.series[0]).toMatchObject({ key: 'codex', tokens: [150, 7], messages: [3, 4], costMicros: [10, 3] });
  });

  it('keeps a bucket without any price unknown, not zero', () => {
    const data = chartData([row('2025-06-02', 'codex', 1, 5, null), row('2025-06-03', 'codex', 1, 5, 0)], ['2025-06-02', '2025-06-03'], (d) => d);
    expect(data.series[0].costMicros).toEqual([null, 0]);
  });

  it('groups the smallest agents as "other" past twelve series, keeping the largest by tokens', () => {
    const agents = AGENT_IDS.slice(0, 15);
    // Agent i has i+1 thousand tokens: the three smallest are the first three.
    const rows = agents.map((agent, i) => row('2025-06-02', agent, 1, (i + 1) * 1000, 1));
    const data = chartData(rows, ['2025-06-02'], (d) => d);
    expect(data.series).toHaveLength(12);
    const other = data.series.at(-1)!;
    expect(other.key).toBe('other');
    expect(other.members.sort()).toEqual(agents.slice(0, 4).sort());
    expect(other.tokens).toEqual([1000 + 2000 + 3000 + 4000]);
    expect(other.costMicros).toEqual([4]);
    expect(data.series.slice(0, 11).map((s) => s.key)).toEqual(agents.slice(4)); // registry order for the rest
    expect(chartData(rows.slice(0, 12), ['2025-06-02'], (d) => d).series.some((s) => s.key === 'other')).toBe(false);
  });

  it('says what a hovered bucket holds per series and in sum', () => {
    const data = chartData([row('2025-06-02', 'claude-code', 2, 1200, 30_000), row('2025-06-02', 'codex', 1, 300, null), row('2025-06-03', 'codex', 1, 5, 1)], ['2025-06-02', '2025-06-03'], (d) => d);
    expect(tooltipContent(data, 0)).toEqual({
      bucket: '2025-06-02',
      rows: [
        { key: 'claude-code', tokens: 1200, messages: 2, costMicros: 30_000 },
        { key: 'codex', tokens: 300, messages: 1, costMicros: null },
      ],
      total: { key: 'other', tokens: 1500, messages: 3, costMicros: 30_000 },
    });
    expect(tooltipContent(data, 1)!.rows.map((r) => r.key)).toEqual(['codex']);
    expect(tooltipContent(data, 2)).toBeNull();
  });

  it('sorts a top list by its own measure, largest first, ties by name', () => {
    const rows = [
      { name: 'claude-sonnet-4-5-20250929', v: 62_600 },
      { name: 'claude-sonnet-4-20250514', v: 26_300 },
      { name: 'gpt-5.2', v: 54_400 },
      { name: 'b', v: 12_300 },
      { name: 'a', v: 12_300 },
    ];
    expect(topRows(rows, (r) => r.v).map((r) => r.name)).toEqual(['claude-sonnet-4-5-20250929', 'gpt-5.2', 'claude-sonnet-4-20250514', 'a', 'b']);
    expect(topRows(rows, (r) => r.v, 2)).toHaveLength(2);
  });
});
