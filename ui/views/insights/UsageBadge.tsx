// Token counts of a message or a whole session: the total in a small badge,
// each kind on hover. Kinds the log did not state show as unknown.
import { documentLocale, type Language, type Translate } from '../../i18n';
import { compactNumber, totalTokens, type SessionUsage } from '../../insights/figures';
import type { MessageUsage } from '../../model/session';

function asSessionUsage(usage: MessageUsage): SessionUsage {
  return {
    tokens: {
      inputTokens: usage.inputTokens ?? null,
      outputTokens: usage.outputTokens ?? null,
      cacheReadTokens: usage.cacheReadTokens ?? null,
      cacheWriteTokens: usage.cacheWriteTokens ?? null,
      reasoningTokens: usage.reasoningTokens ?? null,
    },
    costUsd: usage.costUsd ?? null,
    models: usage.model ? [usage.model] : [],
  };
}

export function usageDetail(usage: SessionUsage, t: Translate, lang: Language): string {
  const locale = documentLocale(lang);
  const n = (value: number | null) => (value === null ? t('insightsUnknown') : value.toLocaleString(locale));
  const lines = [
    t('sessionTokensDetail', {
      input: n(usage.tokens.inputTokens),
      output: n(usage.tokens.outputTokens),
      cacheRead: n(usage.tokens.cacheReadTokens),
      cacheWrite: n(usage.tokens.cacheWriteTokens),
      reasoning: n(usage.tokens.reasoningTokens),
    }),
  ];
  if (usage.models.length > 0) lines.push(usage.models.join(', '));
  if (usage.costUsd !== null) lines.push(t('sessionCostStated', { cost: `$${usage.costUsd.toFixed(4)}` }));
  return lines.join('\n');
}

export function UsageBadge({ usage, t, lang }: { usage: SessionUsage | MessageUsage; t: Translate; lang: Language }) {
  const whole = 'tokens' in usage ? (usage as SessionUsage) : asSessionUsage(usage as MessageUsage);
  const total = totalTokens(whole.tokens);
  if (total === null && whole.models.length === 0) return null;
  const detail = usageDetail(whole, t, lang);
  return (
    <span className="usage-badge" title={detail} aria-label={detail} data-usage-total={total ?? ''}>
      {total === null ? whole.models.join(', ') : t('sessionTokens', { n: compactNumber(total, documentLocale(lang)) })}
    </span>
  );
}
