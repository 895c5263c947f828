// What the chart's tooltip says for one bucket: each series with a value
// there, its tokens, messages and cost, and the bucket's sums.
import type { ChartData, ChartSeries } from './figures';

export interface TooltipRow {
  key: ChartSeries['key'];
  tokens: number;
  messages: number;
  costMicros: number | null;
}

export interface TooltipContent {
  bucket: string;
  rows: TooltipRow[];
  total: TooltipRow;
}

export function tooltipContent(data: ChartData, index: number): TooltipContent | null {
  const bucket = data.buckets[index];
  if (bucket === undefined) return null;
  const rows: TooltipRow[] = [];
  const total: TooltipRow = { key: 'other', tokens: 0, messages: 0, costMicros: null };
  for (const s of data.series) {
    const row = { key: s.key, tokens: s.tokens[index], messages: s.messages[index], costMicros: s.costMicros[index] };
    if (row.tokens === 0 && row.messages === 0 && row.costMicros === null) continue;
    rows.push(row);
    total.tokens += row.tokens;
    total.messages += row.messages;
    if (row.costMicros !== null) total.costMicros = (total.costMicros ?? 0) + row.costMicros;
  }
  return { bucket, rows, total };
}
