// The session's priced cost and how much of its input came from the cache,
// as the core counts them (each response once, priced from the shipped
// table, agent-stated costs as stated). Shown beside the header's tokens.
import { useEffect, useState } from 'react';
import { documentLocale, type Language, type Translate } from '../../i18n';
import { formatCost } from '../../insights/money';
import type { InsightsQuery, UsageTotals } from '../../insights/records';

export type LoadSessionTotals = (sessionId: string) => Promise<UsageTotals>;

// Every day there is: the core's range check wants both ends.
export function sessionTotalsQuery(sessionId: string): InsightsQuery {
  return { from: '1970-01-01T00:00:00.000Z', to: '9999-12-31T23:59:59.999Z', bucket: 'month', session: sessionId };
}

// The share of the prompt's tokens read from the cache, in whole percent;
// null when the log states no input at all.
export function cacheShare(totals: Pick<UsageTotals, 'inputTokens' | 'cacheReadTokens' | 'cacheWriteTokens'>): number | null {
  const read = totals.cacheReadTokens ?? 0;
  const prompt = (totals.inputTokens ?? 0) + read + (totals.cacheWriteTokens ?? 0);
  return prompt > 0 ? Math.round((read / prompt) * 100) : null;
}

export function sessionCostText(totals: UsageTotals, t: Translate, lang: Language): string | null {
  const parts: string[] = [];
  const locale = documentLocale(lang);
  if (totals.costMicros !== null) {
    parts.push(formatCost(totals.costMicros, locale));
    if (totals.unpricedMessages > 0) parts.push(t('sessionCostUnpriced', { n: totals.unpricedMessages }));
  } else if (totals.unpricedMessages > 0) {
    parts.push(t('sessionCostNone'));
  }
  const share = cacheShare(totals);
  if (share !== null) parts.push(t('sessionCacheShare', { n: share }));
  return parts.length > 0 ? parts.join(' · ') : null;
}

// `revision` changes when the session does (a live append), so the cost follows.
export function SessionCost({
  sessionId,
  revision,
  load,
  t,
  lang,
}: {
  sessionId: string;
  revision: string;
  load: LoadSessionTotals;
  t: Translate;
  lang: Language;
}) {
  const [totals, setTotals] = useState<{ id: string; totals: UsageTotals } | null>(null);
  useEffect(() => {
    let current = true;
    load(sessionId).then(
      (answer) => current && setTotals({ id: sessionId, totals: answer }),
      // Without a cost the header still shows the tokens the log states.
      () => current && setTotals(null),
    );
    return () => {
      current = false;
    };
  }, [sessionId, revision, load]);
  if (!totals || totals.id !== sessionId) return null;
  const text = sessionCostText(totals.totals, t, lang);
  return text === null ? null : (
    <span className="session-cost" data-session-cost>
      {' · '}
      {text}
    </span>
  );
}
