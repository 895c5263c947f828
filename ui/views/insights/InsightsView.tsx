// The Insights view: totals, the activity calendar of the last year, tokens
// and messages per bucket stacked by agent, top models and top projects.
// Picking a day, an agent or a project filters the session list to it.
import { useEffect, useMemo, useState } from 'react';
import { documentLocale, type Language, type Translate } from '../../i18n';
import { agentInfo, isAgentId, type AgentId } from '../../model/session';
import { calendarWeeks, compactNumber, lastYear, parseLocalDay, stackByAgent, totalTokens } from '../../insights/figures';
import type { InsightsBucket, InsightsQuery, InsightsReport, UsageTotals } from '../../insights/records';
import { BucketChart } from './BucketChart';
import { CalendarHeatmap } from './CalendarHeatmap';
import { TopBars } from './TopBars';
import './insights.css';

export interface InsightsPick {
  day?: string;
  agent?: AgentId;
  project?: string;
}

export interface InsightsViewProps {
  t: Translate;
  lang: Language;
  theme: 'light' | 'dark';
  load: (query: InsightsQuery) => Promise<InsightsReport>;
  // Changes whenever the cache may have changed (a scan ended), to reload.
  revision: unknown;
  onPick: (filter: InsightsPick) => void;
  selectedDay: string | null;
}

interface Loaded {
  days: InsightsReport;
  buckets: InsightsReport;
}

const BUCKETS: InsightsBucket[] = ['day', 'week', 'month'];

export function InsightsView(p: InsightsViewProps) {
  const { t, lang } = p;
  const locale = documentLocale(lang);
  const [bucket, setBucket] = useState<InsightsBucket>('week');
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [now] = useState(() => new Date());
  const range = useMemo(() => lastYear(now), [now]);

  useEffect(() => {
    let current = true;
    Promise.all([p.load({ ...range, bucket: 'day' }), p.load({ ...range, bucket })])
      .then(([days, buckets]) => {
        if (!current) return;
        setLoaded({ days, buckets });
        setError(null);
      })
      .catch((reason: unknown) => current && setError(String(reason)));
    return () => {
      current = false;
    };
  }, [p.load, range, bucket, p.revision]);

  const dayFormat = useMemo(() => new Intl.DateTimeFormat(locale, { year: 'numeric', month: 'short', day: 'numeric' }), [locale]);
  const format = useMemo(() => (value: number) => compactNumber(value, locale), [locale]);
  const weeks = useMemo(
    () => (loaded ? calendarWeeks(loaded.days.buckets, new Date(range.from), new Date(range.to)) : []),
    [loaded, range],
  );
  const tokenSeries = useMemo(() => stackByAgent(loaded?.buckets.buckets ?? [], (r) => totalTokens(r) ?? 0), [loaded]);
  const messageSeries = useMemo(() => stackByAgent(loaded?.buckets.buckets ?? [], (r) => r.messages), [loaded]);

  if (error !== null) return <div className="notice error inline" role="alert">{t('insightsFailed', { error })}</div>;
  if (!loaded) return <p className="loading-note">{t('insightsLoading')}</p>;

  const totals = loaded.days.totals;
  const agentLabel = (agent: AgentId) => agentInfo(agent).short;
  const formatBucket = (b: string) => dayFormat.format(parseLocalDay(b));
  const pickAgent = (agent: string) => isAgentId(agent) && p.onPick({ agent });
  const tokenText = (value: number | null) => (value === null ? t('insightsUnknown') : format(value));

  return (
    <section className="insights" aria-label={t('insightsTitle')} data-view="insights">
      <h2>{t('insightsTitle')}</h2>
      <Totals t={t} totals={totals} format={format} tokenText={tokenText} />
      <CalendarHeatmap
        label={t('insightsCalendar')}
        weeks={weeks}
        selectedDay={p.selectedDay}
        describe={(cell) => t('insightsDayCell', { day: formatBucket(cell.day), n: cell.messages })}
        onPickDay={(day) => p.onPick({ day })}
      />
      <div className="insights-bucket" role="radiogroup" aria-label={t('insightsBucket')}>
        {BUCKETS.map((b) => (
          <button key={b} type="button" role="radio" aria-checked={bucket === b} className={`chip${bucket === b ? ' pressed' : ''}`} data-bucket={b} onClick={() => setBucket(b)}>
            {t(b === 'day' ? 'insightsPerDay' : b === 'week' ? 'insightsPerWeek' : 'insightsPerMonth')}
          </button>
        ))}
      </div>
      {tokenSeries.buckets.length > 0 ? (
        <BucketChart label={t('insightsTokens')} series={tokenSeries} theme={p.theme} format={format} formatBucket={formatBucket} onPickAgent={pickAgent} agentLabel={agentLabel} />
      ) : (
        <p className="insights-empty">{t('insightsNoTokens')}</p>
      )}
      <BucketChart label={t('insightsMessages')} series={messageSeries} theme={p.theme} format={format} formatBucket={formatBucket} onPickAgent={pickAgent} agentLabel={agentLabel} />
      <div className="insights-columns">
        <TopBars
          kind="model"
          label={t('insightsModels')}
          empty={t('insightsNoTokens')}
          rows={loaded.days.models.map((m) => ({
            key: m.name,
            label: m.name,
            value: totalTokens(m) ?? 0,
            detail: t('insightsTokenCount', { n: tokenText(totalTokens(m)) }),
          }))}
        />
        <TopBars
          kind="project"
          label={t('insightsProjects')}
          empty={t('noSessions')}
          onPick={(project) => p.onPick({ project })}
          rows={loaded.days.projects.map((r) => ({
            key: r.name,
            label: r.name === '' ? t('unknownProject') : r.name,
            value: r.messages,
            detail: t('messages', { n: format(r.messages) }),
          }))}
        />
      </div>
    </section>
  );
}

function Totals({ t, totals, format, tokenText }: { t: Translate; totals: UsageTotals; format: (n: number) => string; tokenText: (n: number | null) => string }) {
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
  return (
    <div className="stats insights-totals">
      {boxes.map(([key, value, label]) => (
        <div key={key} className="stat" data-total={key}>
          <div className="stat-number">{value}</div>
          <div className="stat-label">{label}</div>
        </div>
      ))}
      {totals.costUsd !== null && (
        <div className="stat" data-total="cost">
          <div className="stat-number">${totals.costUsd.toFixed(2)}</div>
          <div className="stat-label">{t('insightsCostStated')}</div>
        </div>
      )}
    </div>
  );
}
