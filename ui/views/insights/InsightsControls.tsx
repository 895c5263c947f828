// The range, bucket and filter pickers above the Insights charts.
import type { Translate } from '../../i18n';
import { isDay, RANGE_PRESETS, type DaySpan, type RangeChoice, type RangePreset } from '../../insights/range';
import type { InsightsBucket } from '../../insights/records';
import type { AgentFilter } from '../browse';
import { AGENT_IDS, agentInfo, type AgentId } from '../../model/session';

const PRESET_TEXT: Record<RangePreset, Parameters<Translate>[0]> = {
  last7: 'insightsLast7',
  last30: 'insightsLast30',
  thisMonth: 'insightsThisMonth',
  lastMonth: 'insightsLastMonth',
  thisYear: 'insightsThisYear',
  all: 'insightsAllTime',
};

const BUCKETS: InsightsBucket[] = ['day', 'week', 'month'];

export interface InsightsControlsProps {
  t: Translate;
  range: RangeChoice;
  span: DaySpan;
  onRange: (range: RangeChoice) => void;
  bucket: InsightsBucket;
  onBucket: (bucket: InsightsBucket) => void;
  agent: AgentFilter;
  agents: readonly string[];
  onAgent: (agent: AgentFilter) => void;
  project: string | undefined;
  projects: readonly string[];
  onProject: (project: string | undefined) => void;
  model: string | undefined;
  models: readonly string[];
  onModel: (model: string | undefined) => void;
}

// Names for a picker: the report's, with the chosen one kept when the report
// no longer lists it.
function choices(names: readonly string[], chosen: string | undefined): string[] {
  const all = new Set(names);
  if (chosen !== undefined) all.add(chosen);
  return [...all].sort((a, b) => a.localeCompare(b));
}

export function InsightsControls(p: InsightsControlsProps) {
  const { t } = p;
  const custom = (first: string, last: string) => {
    if (isDay(first) && isDay(last)) p.onRange({ preset: 'custom', first, last });
  };
  const agentChoices = AGENT_IDS.filter((id) => p.agents.includes(id) || id === p.agent);
  return (
    <div className="insights-controls">
      <div className="chip-group" role="radiogroup" aria-label={t('insightsRange')}>
        {RANGE_PRESETS.map((preset) => (
          <button
            key={preset}
            type="button"
            role="radio"
            aria-checked={p.range.preset === preset}
            className={`chip${p.range.preset === preset ? ' pressed' : ''}`}
            data-range={preset}
            onClick={() => p.onRange({ preset })}
          >
            {t(PRESET_TEXT[preset])}
          </button>
        ))}
      </div>
      <label>
        {t('insightsFrom')}
        <input type="date" data-range-edge="first" value={p.span.first} max={p.span.last} onChange={(e) => custom(e.target.value, p.span.last)} />
      </label>
      <label>
        {t('insightsTo')}
        <input type="date" data-range-edge="last" value={p.span.last} min={p.span.first} onChange={(e) => custom(p.span.first, e.target.value)} />
      </label>
      <div className="chip-group" role="radiogroup" aria-label={t('insightsBucket')}>
        {BUCKETS.map((b) => (
          <button key={b} type="button" role="radio" aria-checked={p.bucket === b} className={`chip${p.bucket === b ? ' pressed' : ''}`} data-bucket={b} onClick={() => p.onBucket(b)}>
            {t(b === 'day' ? 'insightsPerDay' : b === 'week' ? 'insightsPerWeek' : 'insightsPerMonth')}
          </button>
        ))}
      </div>
      <label>
        {t('insightsAgentFilter')}
        <select data-filter="agent" value={p.agent} onChange={(e) => p.onAgent(e.target.value as AgentFilter)}>
          <option value="all">{t('insightsAllAgents')}</option>
          {agentChoices.map((id: AgentId) => (
            <option key={id} value={id}>{agentInfo(id).label}</option>
          ))}
        </select>
      </label>
      <label>
        {t('insightsProjectFilter')}
        <select data-filter="project" value={p.project ?? '\u0000'} onChange={(e) => p.onProject(e.target.value === '\u0000' ? undefined : e.target.value)}>
          <option value={'\u0000'}>{t('insightsAllProjects')}</option>
          {choices(p.projects, p.project).map((name) => (
            <option key={name} value={name}>{name === '' ? t('unknownProject') : name}</option>
          ))}
        </select>
      </label>
      <label>
        {t('insightsModelFilter')}
        <select data-filter="model" value={p.model ?? '\u0000'} onChange={(e) => p.onModel(e.target.value === '\u0000' ? undefined : e.target.value)}>
          <option value={'\u0000'}>{t('insightsAllModels')}</option>
          {choices(p.models, p.model).map((name) => (
            <option key={name} value={name}>{name}</option>
          ))}
        </select>
      </label>
    </div>
  );
}
