// The records the scan exchanges with the native core. Member names are the
// core's and are binding; summaries are the model's `SessionSummaryRow`.
import type { SessionSummaryRow } from '../model/session';

export interface LogFile {
  agent: string;
  path: string;
  stamp: string;
  witness?: string;
}

export interface SourceStateRow {
  sourceKey: string;
  sourceStamp: string;
  parserVersion: number;
  ok: boolean;
  skippedLines: number;
  updatedAt: string;
}

export interface CacheSnapshot {
  summaries: SessionSummaryRow[];
  sources: SourceStateRow[];
}

export interface CacheSession {
  sessionId: string;
  agent: string;
  title: string;
  project: string;
  cwd: string;
  startedAt: string;
  updatedAt: string;
  messageCount: number;
  userMessageCount: number;
  codeBlockCount: number;
  filePath: string;
}

export interface CachedMessage {
  messageId: string;
  messageIndex: number;
  role: string;
  text: string;
}

export interface CacheWrite {
  sourceKey: string;
  sourceStamp: string;
  parserVersion: number;
  ok: boolean;
  skippedLines: number;
  session: CacheSession | null;
  messages: CachedMessage[];
}
