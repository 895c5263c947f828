// The records of load_insights, as the core answers them. Token sums are null
// when no message of the set stated that count: unknown, never zero.
import type { AgentId } from '../model/session';

export type InsightsBucket = 'day' | 'week' | 'month';

// Each filter list narrows to its members; absent for all. `agent` and
// `project` are the single filters of earlier pages.
export interface InsightsQuery {
  from: string;
  to: string;
  bucket: InsightsBucket;
  agents?: AgentId[];
  projects?: string[];
  models?: string[];
  session?: string;
  agent?: AgentId;
  project?: string;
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
  cacheWrite1hTokens: number | null;
  // Integer micro-dollars: priced and stated together (null when nothing was
  // priced), and the part the agents stated themselves.
  costMicros: number | null;
  statedCostMicros: number | null;
  // Messages with usage that nothing priced, and their tokens: never $0.
  unpricedMessages: number;
  unpricedTokens: number;
  // costMicros / 1e6, for the views that still read dollars.
  costUsd: number | null;
}

export interface InsightsBucketRow extends UsageTotals {
  bucket: string; // first day of the bucket, YYYY-MM-DD, local time
  agent: string;
}

export interface InsightsNamedRow extends UsageTotals {
  name: string; // the full model id, or the project
}

export interface InsightsReport {
  totals: UsageTotals;
  buckets: InsightsBucketRow[];
  models: InsightsNamedRow[];
  projects: InsightsNamedRow[];
  priceTableDate: string; // YYYY-MM-DD
  // Local days of the first and last usage in the whole archive, whatever the filters.
  dataRange: { first: string | null; last: string | null };
  unpricedModels: string[];
}

export const TOKEN_KINDS = ['inputTokens', 'outputTokens', 'cacheReadTokens', 'cacheWriteTokens', 'reasoningTokens'] as const;
export type TokenKind = (typeof TOKEN_KINDS)[number];
