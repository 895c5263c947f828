// The records of load_insights, as the core answers them. Token sums are null
// when no message of the set stated that count: unknown, never zero.
import type { AgentId } from '../model/session';

export type InsightsBucket = 'day' | 'week' | 'month';

export interface InsightsQuery {
  from: string;
  to: string;
  bucket: InsightsBucket;
  agents?: AgentId[];
  projects?: string[];
  models?: string[];
  session?: string;
}

export interface UsageTotals {
  sessions: number;
  messages: number;
  userMessages: number;
  inputTokens: number | null;
  outputTokens: number | null;
  cacheReadTokens: number | null;
  cacheWriteTokens: number | null;
  reasoningTokens: number | null;
  costUsd: number | null;
  // Money in integer micro-dollars: the priced cost (including what agents
  // stated), the part the agents stated themselves, and what had no price.
  costMicros?: number | null;
  statedCostMicros?: number | null;
  unpricedMessages?: number;
  unpricedTokens?: number;
}

export interface InsightsBucketRow extends UsageTotals {
  bucket: string; // first day of the bucket, YYYY-MM-DD, local time
  agent: string;
}

export interface InsightsNamedRow extends UsageTotals {
  name: string;
}

export interface InsightsReport {
  totals: UsageTotals;
  buckets: InsightsBucketRow[];
  models: InsightsNamedRow[];
  projects: InsightsNamedRow[];
  priceTableDate?: string;
  dataRange?: { first: string | null; last: string | null };
  unpricedModels?: string[];
}

export const TOKEN_KINDS = ['inputTokens', 'outputTokens', 'cacheReadTokens', 'cacheWriteTokens', 'reasoningTokens'] as const;
export type TokenKind = (typeof TOKEN_KINDS)[number];
