// The Insights view over a chosen range of days: totals with cost, the
// activity calendar, tokens and messages per bucket stacked by agent, top
// models and top projects. The sidebar's agent chip, the list's project and a
// picked day narrow it and the session list alike; a model narrows it alone.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { documentLocale, type Language, type Translate } from '../../i18n';
import { isAgentId, type AgentId } from '../../model/session';
import { axisBuckets, axisTicks, bucketOf, bucketTitle, tickFormatter, weekStartOf } from '../../insights/axis';
import { calendarWeeks, chartData, compactNumber, parseLocalDay, topRows, totalTokens, type ChartSeries } from '../../insights/figures';
import { formatCost } from '../../insights/money';
import { ALL_TIME, dayOfStamp, resolveRange, spanTimes, type DaySpan, type RangeChoice } from '../../insights/range';
import type { InsightsBucket, InsightsNamedRow, InsightsQuery, InsightsReport, UsageTotals } from '../../insights/records';
import { loadInsightsChoice, saveInsightsChoice } from '../../prefs/storage';
import type { AgentFilter } from '../browse';
import { BucketChart } from './BucketChart';
import { CalendarHeatmap } from './CalendarHeatmap';
import { InsightsControls } from './InsightsControls';
import { seriesName } from './seriesLook';
import { TopBars } from './TopBars';
import './insights.css';

// What the view asks of the page around it: an agent (the sidebar's chip,
// 'all' for none), a day or a project (the list's narrowing; null lifts it).
export interface InsightsPick {
  agent?: AgentFilter;
  day?: string | null;
  project?: string | null;
}

export interface InsightsViewProps {
  t: Translate;
  lang: Language;
  theme: 'light' | 'dark';
  load: (query: InsightsQuery) => Promise<InsightsReport>;
  // Changes whenever the cache may have changed (a scan ended), to reload.
  revision: unknown;
  onPick: (pick: InsightsPick) => void;
  agent: AgentFilter;
  selectedDay: string | null;
  project?: string;
}

interface Loaded {
  // The whole range, for the calendar and the data's ends.
  range: InsightsReport;
  // The range or the picked day, for everything else.
  shown: InsightsReport;
  span: DaySpan;
  shownSpan: DaySpan;
}

export function InsightsView(p: InsightsViewProps) {
  const { t, lang, agent, selectedDay, project } = p;
  const locale = documentLocale(lang);
  const weekStart = useMemo(() => weekStartOf(locale), [locale]);
  const [choice, setChoice] = useState(loadInsightsChoice);
  const [model, setModel] = useState<string | undefined>(undefined);
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => saveInsightsChoice(choice), [choice]);

  useEffect(() => {
    let current = true;
    const now = new Date();
    const filters: Partial<InsightsQuery> = {
      ...(agent !== 'all' ? { agents: [agent] } : {}),
      ...(project !== undefined ? { projects: [project] } : {}),
      ...(model !== undefined ? { models: [model] } : {}),
    };
    const ask = (times: { from: string; to: string }) => p.load({ ...times, bucket: 'day', ...filters });
    const fixed = choice.range.preset === 'all' ? null : resolveRange(choice.range, now, { first: null, last: null });
    (async () => {
      const range = await ask(fixed ? spanTimes(fixed) : ALL_TIME);
      const span = fixed ?? resolveRange(choice.range, now, range.dataRange ?? bucketEnds(range.buckets));
      const shownSpan = selectedDay !== null ? { first: selectedDay, last: selectedDay } : span;
      const shown = selectedDay !== null ? await ask(spanTimes(shownSpan)) : range;
      return { range, shown, span, shownSpan };
    })()
      .then((next) => {
        if (!current) return;
        setLoaded(next);
        setError(null);
      })
      .catch((reason: unknown) => current && setError(String(reason)));
    return () => {
      current = false;
    };
  }, [p.load, choice.range, agent, project, model, selectedDay, p.revision]);

  const format = useMemo(() => (value: number) => compactNumber(value, locale), [locale]);
  const money = useCallback((micros: number) => formatCost(micros, locale), [locale]);
  const dayText = useMemo(() => {
    const f = new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'short', day: 'numeric' });
    return (day: string) => f.format(parseLocalDay(day));
  }, [locale]);
  const bucket = choice.bucket;
  const shownSpan = loaded?.shownSpan;
  const axis = useMemo(() => (shownSpan ? axisBuckets(shownSpan, bucket, weekStart) : []), [shownSpan, bucket, weekStart]);
  const chart = useMemo(
    () => chartData(loaded?.shown.buckets ?? [], axis, (day) => bucketOf(day, bucket, weekStart)),
    [loaded, axis, bucket, weekStart],
  );
  const ticks = useCallback((room: number) => axisTicks(axis, bucket, weekStart, room), [axis, bucket, weekStart]);
  const tickLabel = useMemo(() => (shownSpan ? tickFormatter(bucket, shownSpan, locale) : () => ''), [bucket, shownSpan, locale]);
  const titleOf = useCallback((start: string) => bucketTitle(start, bucket, locale), [bucket, locale]);
  const weeks = useMemo(
    () => (loaded ? calendarWeeks(loaded.range.buckets, parseLocalDay(loaded.span.first), parseLocalDay(loaded.span.last), weekStart) : []),
    [loaded, weekStart],
  );

  if (error !== null) return <div className="notice error inline" role="alert">{t('insightsFailed', { error })}</div>;
  if (!loaded) return <p className="loading-note">{t('insightsLoading')}</p>;

  const report = loaded.shown;
  const nameOf = (key: ChartSeries['key']) => seriesName(key, t('insightsOther'));
  const pickSeries = (key: ChartSeries['key']) => key !== 'other' && isAgentId(key) && p.onPick({ agent: key as AgentId });
  const tokenText = (value: number | null) => (value === null ? t('insightsUnknown') : format(value));
  const costText = (row: Pick<UsageTotals, 'costMicros'>) => (typeof row.costMicros === 'number' ? money(row.costMicros) : t('insightsUnpricedCost'));
  const tooltipCells = (row: { tokens: number; messages: number; costMicros: number | null }) => (
    <>
      <td data-cell="tokens">{t('insightsTokenCount', { n: format(row.tokens) })}</td>
      <td data-cell="cost">{row.costMicros === null ? t('insightsUnpricedCost') : money(row.costMicros)}</td>
      <td data-cell="messages">{t('messages', { n: format(row.messages) })}</td>
    </>
  );
  const named = (rows: InsightsNamedRow[]) => rows.filter((r) => typeof r.name === 'string');
  const dataRange = loaded.range.dataRange;
  const agentsSeen = [...new Set(loaded.range.buckets.map((r) => r.agent))];

  return (
    <section className="insights" aria-label={t('insightsTitle')} data-view="insights" data-span={`${loaded.shownSpan.first}/${loaded.shownSpan.last}`}>
      <h2>{t('insightsTitle')}</h2>
      <InsightsControls
        t={t}
        range={choice.range}
        span={loaded.span}
        onRange={(range: RangeChoice) => setChoice((c) => ({ ...c, range }))}
        bucket={bucket}
        onBucket={(b: InsightsBucket) => setChoice((c) => ({ ...c, bucket: b }))}
        agent={agent}
        agents={agentsSeen}
        onAgent={(a) => p.onPick({ agent: a })}
        project={project}
        projects={named(loaded.range.projects).map((r) => r.name)}
        onProject={(name) => p.onPick({ project: name ?? null })}
        model={model}
        models={named(loaded.range.models).map((r) => r.name)}
        onModel={setModel}
      />
      {dataRange && dataRange.first !== null && dataRange.last !== null && (
        <p className="insights-data-range" data-first={dataRange.first} data-last={dataRange.last}>
          {t('insightsDataRange', { first: stampDay(dataRange.first, dayText), last: stampDay(dataRange.last, dayText) })}
        </p>
      )}
      {selectedDay !== null && (
        <div className="list-filter-note" role="status" data-insights-day={selectedDay}>
          <span>{t('insightsShowingDay', { day: dayText(selectedDay) })}</span>
          <button type="button" className="link-button" data-action="clear-insights-day" onClick={() => p.onPick({ day: null })}>
            {t('insightsBackToRange')}
          </button>
        </div>
      )}
      <Totals t={t} report={report} format={format} tokenText={tokenText} money={money} />
      <CalendarHeatmap
        label={t('insightsCalendar')}
        weeks={weeks}
        selectedDay={selectedDay}
        describe={(cell) => t('insightsDayCell', { day: dayText(cell.day), n: cell.messages })}
        onPickDay={(day) => p.onPick({ day })}
      />
      {chart.series.some((s) => s.tokens.some(Boolean)) ? (
        <BucketChart label={t('insightsTokens')} data={chart} measure="tokens" theme={p.theme} format={format} ticks={ticks} tickLabel={tickLabel} bucketTitle={titleOf} seriesName={nameOf} onPickSeries={pickSeries} renderTooltipRow={tooltipCells} />
      ) : (
        <p className="insights-empty">{t('insightsNoTokens')}</p>
      )}
      <BucketChart label={t('insightsMessages')} data={chart} measure="messages" theme={p.theme} format={format} ticks={ticks} tickLabel={tickLabel} bucketTitle={titleOf} seriesName={nameOf} onPickSeries={pickSeries} renderTooltipRow={tooltipCells} />
      <div className="insights-columns">
        <TopBars
          kind="model"
          label={t('insightsModels')}
          empty={t('insightsNoTokens')}
          onPick={(name) => setModel(name)}
          rows={topRows(named(report.models), (m) => totalTokens(m) ?? 0).map((m) => ({
            key: m.name,
            label: m.name,
            value: totalTokens(m) ?? 0,
            detail: `${t('insightsTokenCount', { n: tokenText(totalTokens(m)) })} · ${costText(m)}`,
          }))}
        />
        <TopBars
          kind="project"
          label={t('insightsProjects')}
          empty={t('noSessions')}
          onPick={(name) => p.onPick({ project: name })}
          rows={topRows(named(report.projects), (r) => r.messages).map((r) => ({
            key: r.name,
            label: r.name === '' ? t('unknownProject') : r.name,
            value: r.messages,
            detail: `${t('messages', { n: format(r.messages) })} · ${costText(r)}`,
          }))}
        />
      </div>
      {typeof report.priceTableDate === 'string' && report.priceTableDate !== '' && (
        <p className="insights-footnote" data-price-date={report.priceTableDate}>
          {t('insightsPriceDate', { date: stampDay(report.priceTableDate, dayText) })}
        </p>
      )}
    </section>
  );
}

// The first and last day with activity, for a report that does not state
// the data's ends.
function bucketEnds(rows: readonly { bucket: string }[]): { first: string | null; last: string | null } {
  const days = rows.map((r) => r.bucket).sort();
  return { first: days[0] ?? null, last: days.at(-1) ?? null };
}

// A day or time from the core as a local date; text that is neither is
// shown as it came.
function stampDay(stamp: string, dayText: (day: string) => string): string {
  const day = dayOfStamp(stamp);
  return day === null ? String(stamp) : dayText(day);
}

interface TotalsProps {
  t: Translate;
  report: InsightsReport;
  format: (n: number) => string;
  tokenText: (n: number | null) => string;
  money: (micros: number) => string;
}

function Totals({ t, report, format, tokenText, money }: TotalsProps) {
  const totals = report.totals;
  const boxes: [string, string, string][] = [
    ['sessions', format(totals.sessions), t('statsSessions')],
    ['messages', format(totals.messages), t('statsMessages')],
    ['prompts', format(totals.userMessages), t('insightsPrompts')],
    ['input', tokenText(totals.inputTokens), t('insightsInput')],
    ['output', tokenText(totals.outputTokens), t('insightsOutput')],
    ['cache-read', tokenText(totals.cacheReadTokens), t('insightsCacheRead')],
    ['cache-write', tokenText(totals.cacheWriteTokens), t('insightsCacheWrite')],
    ['reasoning', tokenText(totals.reasoningTokens), t('insightsReasoning')],
  ];
  const unpriced = totals.unpricedMessages ?? 0;
  const stated = totals.statedCostMicros ?? null;
  const hasMicros = typeof totals.costMicros === 'number';
  return (
    <div className="stats insights-totals">
      {(hasMicros || unpriced > 0) && (
        <div className="stat" data-total="cost">
          <div className="stat-number">{hasMicros ? money(totals.costMicros!) : t('insightsUnpricedCost')}</div>
          <div className="stat-label">{t('insightsCost')}</div>
          {unpriced > 0 && (
            <div className="insights-cost-note" data-unpriced={unpriced} title={(report.unpricedModels ?? []).join(', ')}>
              {t('insightsUnpriced', { n: format(unpriced) })}
            </div>
          )}
          {stated !== null && stated > 0 && (
            <div className="insights-cost-note" data-stated={stated}>
              {t('insightsStatedPart', { cost: money(stated) })}
            </div>
          )}
        </div>
      )}
      {boxes.map(([key, value, label]) => (
        <div key={key} className="stat" data-total={key}>
          <div className="stat-number">{value}</div>
          <div className="stat-label">{label}</div>
        </div>
      ))}
      {!hasMicros && totals.costUsd !== null && (
        <div className="stat" data-total="stated-cost">
          <div className="stat-number">${totals.costUsd.toFixed(2)}</div>
          <div className="stat-label">{t('insightsCostStated')}</div>
        </div>
      )}
    </div>
  );
}
