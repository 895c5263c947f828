// The name and colour of a chart series. An agent id the registry does not
// know (a database value is never trusted) and the grouped "other" series
// take the theme's muted colour.
import { AGENT_IDS, agentInfo, type AgentId } from '../../model/session';
import type { ChartSeries } from '../../insights/figures';

export function cssVar(name: string): string {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim() || '#888';
}

export function seriesColor(key: ChartSeries['key']): string {
  return key !== 'other' && (AGENT_IDS as readonly string[]).includes(key) ? agentInfo(key).color : cssVar('--muted');
}

export function seriesName(key: ChartSeries['key'], otherLabel: string): string {
  if (key === 'other') return otherLabel;
  return (AGENT_IDS as readonly string[]).includes(key) ? agentInfo(key as AgentId).short : key;
}
