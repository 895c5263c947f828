// Bars per bucket stacked by series, drawn by uPlot on a canvas over an axis
// of bucket positions (one slot per bucket of the chosen range, so the axis
// spans exactly that range and no bar is cut at its ends). Hovering shows the
// bucket's figures; a table beside it carries them for screen readers.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import './languageTag';
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import type { ChartData, ChartSeries } from '../../insights/figures';
import { tooltipContent } from '../../insights/tooltip';
import { cssVar, seriesColor } from './seriesLook';

export interface BucketChartProps {
  label: string;
  data: ChartData;
  measure: 'tokens' | 'messages';
  theme: 'light' | 'dark';
  format: (value: number) => string;
  // The axis labels: which buckets get one, and its text.
  ticks: (room: number) => number[];
  tickLabel: (bucket: string) => string;
  bucketTitle: (bucket: string) => string;
  seriesName: (key: ChartSeries['key']) => string;
  onPickSeries: (key: ChartSeries['key']) => void;
  renderTooltipRow: (row: { tokens: number; messages: number; costMicros: number | null }) => ReactNode;
  height?: number;
}

// Cumulative sums, so that each series' bar sits on the ones before it; the
// top of the stack is drawn first and every lower series over it.
function stacked(values: number[][]): number[][] {
  const out: number[][] = [];
  let running = new Array<number>(values[0]?.length ?? 0).fill(0);
  for (const v of values) {
    running = running.map((sum, i) => sum + v[i]);
    out.push(running);
  }
  return out;
}

// A new theme is applied to the document after the view has drawn; the
// chart redraws when the document's theme actually changes, so it never keeps
// the colours of the one before.
function useDocumentTheme(): string | null {
  const [theme, setTheme] = useState(() => document.documentElement.getAttribute('data-theme'));
  useEffect(() => {
    const root = document.documentElement;
    const observer = new MutationObserver(() => setTheme(root.getAttribute('data-theme')));
    observer.observe(root, { attributes: true, attributeFilter: ['data-theme'] });
    return () => observer.disconnect();
  }, []);
  return theme;
}

interface Hover {
  index: number;
  left: number;
  // Past the middle the tooltip opens to the pointer's left, so it never
  // leaves the chart nor covers the bar it describes.
  flip: boolean;
}

const LABEL_WIDTH = 84;

export function BucketChart(p: BucketChartProps) {
  const host = useRef<HTMLDivElement | null>(null);
  const { data, measure, format, ticks, tickLabel } = p;
  const documentTheme = useDocumentTheme();
  const [hover, setHover] = useState<Hover | null>(null);
  const [gridColor, setGridColor] = useState('');

  useEffect(() => {
    const element = host.current;
    if (!element || data.buckets.length === 0) return;
    const count = data.buckets.length;
    const sums = stacked(data.series.map((s) => s[measure]));
    const order = data.series.map((_, i) => i).reverse();
    const text = cssVar('--muted');
    const grid = cssVar('--border');
    setGridColor(grid);
    const bars = uPlot.paths.bars!({ size: [0.8, 48], align: 0 });
    const height = p.height ?? 180;
    const plot = new uPlot(
      {
        width: Math.max(200, element.clientWidth),
        height,
        legend: { show: false },
        cursor: { drag: { x: false, y: false }, points: { show: false } },
        scales: { x: { time: false, range: () => [-0.5, count - 0.5] }, y: { range: (_u, _min, max) => [0, Math.max(1, max)] } },
        axes: [
          {
            stroke: text,
            grid: { stroke: grid, width: 1 },
            ticks: { stroke: grid },
            splits: (u) => ticks(Math.floor(u.width / LABEL_WIDTH)),
            values: (_u, splits) => splits.map((i) => tickLabel(data.buckets[i] ?? '')),
          },
          { stroke: text, grid: { stroke: grid, width: 1 }, ticks: { stroke: grid }, values: (_u, values) => values.map(format), size: 56 },
        ],
        series: [
          {},
          ...order.map((i) => {
            const color = seriesColor(data.series[i].key);
            return { label: data.series[i].key, fill: color, stroke: color, width: 0, paths: bars, points: { show: false } };
          }),
        ],
        hooks: {
          setCursor: [
            (u) => {
              const index = u.cursor.idx;
              if (index === null || index === undefined) return setHover(null);
              const inPlot = u.valToPos(index, 'x');
              const offset = u.over.getBoundingClientRect().left - element.getBoundingClientRect().left;
              setHover({ index, left: offset + inPlot, flip: inPlot > u.over.clientWidth / 2 });
            },
          ],
        },
      },
      [data.buckets.map((_, i) => i), ...order.map((i) => sums[i])],
      element,
    );
    const leave = () => setHover(null);
    element.addEventListener('mouseleave', leave);
    const resize = new ResizeObserver(() => plot.setSize({ width: Math.max(200, element.clientWidth), height }));
    resize.observe(element);
    return () => {
      element.removeEventListener('mouseleave', leave);
      resize.disconnect();
      plot.destroy();
    };
  }, [data, measure, p.theme, documentTheme, format, ticks, tickLabel, p.height]);

  const tip = hover ? tooltipContent(data, hover.index) : null;

  return (
    <figure className="insights-chart" aria-label={p.label} data-measure={measure}>
      <figcaption>{p.label}</figcaption>
      <div className="insights-legend">
        {data.series.map((s) => (
          <button type="button" key={s.key} className="insights-legend-item" data-agent={s.key} title={s.members.join(', ')} onClick={() => p.onPickSeries(s.key)}>
            <span className="insights-swatch" style={{ background: seriesColor(s.key) }} aria-hidden="true" />
            {p.seriesName(s.key)}
          </button>
        ))}
      </div>
      <div className="insights-plot">
        <div ref={host} className="insights-canvas" aria-hidden="true" data-grid-color={gridColor} />
        {tip && hover && (
          <div className="insights-tooltip" role="tooltip" data-bucket={tip.bucket} style={{ left: hover.left }} data-flip={hover.flip || undefined}>
            <div className="insights-tooltip-title">{p.bucketTitle(tip.bucket)}</div>
            <table>
              <tbody>
                {tip.rows.map((row) => (
                  <tr key={row.key} data-series={row.key}>
                    <th scope="row">
                      <span className="insights-swatch" style={{ background: seriesColor(row.key) }} aria-hidden="true" /> {p.seriesName(row.key)}
                    </th>
                    {p.renderTooltipRow(row)}
                  </tr>
                ))}
                {tip.rows.length > 1 && (
                  <tr data-series="total" className="insights-tooltip-total">
                    <th scope="row">Σ</th>
                    {p.renderTooltipRow(tip.total)}
                  </tr>
                )}
              </tbody>
            </table>
          </div>
        )}
      </div>
      <table className="sr-only">
        <caption>{p.label}</caption>
        <thead>
          <tr>
            <th scope="col" />
            {data.series.map((s) => (
              <th key={s.key} scope="col">{p.seriesName(s.key)}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {data.buckets.map((bucket, b) => (
            <tr key={bucket}>
              <th scope="row">{p.bucketTitle(bucket)}</th>
              {data.series.map((s) => (
                <td key={s.key}>{format(s[measure][b])}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </figure>
  );
}
