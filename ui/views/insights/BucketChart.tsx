// Bars per bucket stacked by agent, drawn by uPlot on a canvas; a table
// beside it carries the same figures for screen readers.
import { useEffect, useRef } from 'react';
import './languageTag';
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';
import { agentInfo, type AgentId } from '../../model/session';
import { bucketSeconds, type StackedSeries } from '../../insights/figures';

export interface BucketChartProps {
  label: string;
  series: StackedSeries;
  theme: 'light' | 'dark';
  format: (value: number) => string;
  formatBucket: (bucket: string) => string;
  onPickAgent: (agent: AgentId) => void;
  agentLabel: (agent: AgentId) => string;
  height?: number;
}

function cssVar(name: string): string {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim() || '#888';
}

// Cumulative sums, so that each agent's bar sits on the ones before it; the
// top of the stack is drawn first and every lower series over it.
function stacked(series: StackedSeries): number[][] {
  const out: number[][] = [];
  let running = new Array<number>(series.buckets.length).fill(0);
  for (const values of series.values) {
    running = running.map((sum, i) => sum + values[i]);
    out.push(running);
  }
  return out;
}

export function BucketChart(p: BucketChartProps) {
  const host = useRef<HTMLDivElement | null>(null);
  const { series, theme, format, formatBucket } = p;

  useEffect(() => {
    const element = host.current;
    if (!element || series.buckets.length === 0) return;
    const sums = stacked(series);
    const order = series.agents.map((_, i) => i).reverse();
    const xs = series.buckets.map(bucketSeconds);
    const text = cssVar('--muted');
    const grid = cssVar('--border');
    const bars = uPlot.paths.bars!({ size: [0.8, 48], align: 0 });
    const plot = new uPlot(
      {
        width: Math.max(200, element.clientWidth),
        height: p.height ?? 180,
        legend: { show: false },
        cursor: { drag: { x: false, y: false } },
        scales: { x: { time: true }, y: { range: (_u, _min, max) => [0, Math.max(1, max)] } },
        axes: [
          { stroke: text, grid: { stroke: grid, width: 1 }, ticks: { stroke: grid } },
          { stroke: text, grid: { stroke: grid, width: 1 }, ticks: { stroke: grid }, values: (_u, ticks) => ticks.map(format), size: 56 },
        ],
        series: [
          {},
          ...order.map((i) => {
            const info = agentInfo(series.agents[i]);
            return { label: info.label, fill: info.color, stroke: info.color, width: 0, paths: bars, points: { show: false } };
          }),
        ],
      },
      [xs, ...order.map((i) => sums[i])],
      element,
    );
    const resize = new ResizeObserver(() => plot.setSize({ width: Math.max(200, element.clientWidth), height: p.height ?? 180 }));
    resize.observe(element);
    return () => {
      resize.disconnect();
      plot.destroy();
    };
  }, [series, theme, format, p.height]);

  return (
    <figure className="insights-chart" aria-label={p.label}>
      <figcaption>{p.label}</figcaption>
      <div className="insights-legend">
        {series.agents.map((agent) => (
          <button type="button" key={agent} className="insights-legend-item" data-agent={agent} onClick={() => p.onPickAgent(agent)}>
            <span className="insights-swatch" style={{ background: agentInfo(agent).color }} aria-hidden="true" />
            {p.agentLabel(agent)}
          </button>
        ))}
      </div>
      <div ref={host} className="insights-canvas" aria-hidden="true" />
      <table className="sr-only">
        <caption>{p.label}</caption>
        <thead>
          <tr>
            <th scope="col" />
            {series.agents.map((agent) => (
              <th key={agent} scope="col">{p.agentLabel(agent)}</th>
            ))}
          </tr>
        </thead>
        <tbody>
          {series.buckets.map((bucket, b) => (
            <tr key={bucket}>
              <th scope="row">{formatBucket(bucket)}</th>
              {series.values.map((values, a) => (
                <td key={series.agents[a]}>{format(values[b])}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </figure>
  );
}
