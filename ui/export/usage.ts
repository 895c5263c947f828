// A session's usage as its messages state it: the models named and the sum
// of each token count. A count no message stated stays absent, never zero.
import type { MessageUsage, Session } from '../model/session';

export type SessionUsage = Omit<MessageUsage, 'model'> & { models: string[] };

const SUMMED = ['inputTokens', 'outputTokens', 'cacheReadTokens', 'cacheWriteTokens', 'reasoningTokens', 'costUsd'] as const;

export function sessionUsage(session: Session): SessionUsage {
  const models: string[] = [];
  const totals: Partial<Record<(typeof SUMMED)[number], number>> = {};
  for (const message of session.messages) {
    const usage: MessageUsage | undefined = message.usage;
    if (!usage) continue;
    if (usage.model && !models.includes(usage.model)) models.push(usage.model);
    for (const key of SUMMED) {
      const value = usage[key];
      if (typeof value === 'number' && Number.isFinite(value)) totals[key] = (totals[key] ?? 0) + value;
    }
  }
  return { models, ...totals };
}
