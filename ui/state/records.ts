// The records the page exchanges with the native core. Member names are the
// core's and are binding; summaries are the model's `SessionSummaryRow`.
import type { MessageUsage, SessionSummaryRow } from '../model/session';

export interface LogFile {
  agent: string;
  path: string;
  stamp: string;
  witness?: string;
  // Listed from a kept copy: the file itself is gone, since `missingSince`
  // (ISO 8601).
  kept?: boolean;
  missingSince?: string;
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
  // Rows wait for a search index build that a first scan, stopped before
  // its end, did not finish (known from the part with the sources).
  indexPending: boolean;
  // Sessions that took a new id (their source moved): old id, new id.
  aliases?: [string, string][];
}

// A summary as the cache takes it: the source's bookkeeping travels in the
// write itself, and the session id is named `sessionId`.
export type CacheSession = Omit<SessionSummaryRow, 'id' | 'sourceKey' | 'sourceStamp' | 'parserVersion'> & {
  sessionId: string;
  // The agent's own id for the session, and its parent's for a sub-agent.
  agentSessionId?: string;
  parentAgentSessionId?: string;
};

export interface CachedMessage {
  messageId: string;
  messageIndex: number;
  role: string;
  text: string;
  // The message's time in milliseconds since 1970, when it has one.
  at?: number;
  usage?: MessageUsage;
  // A tool message whose call failed, with its exit code when known.
  failed?: boolean;
  exitCode?: number;
  // The tool a call or its result is about, for the tool: filter.
  toolName?: string;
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

// The snapshot in columns, as `load_cache_snapshot` answers with
// `layout: "columns"` (decoded and checked in scan/snapshotColumns.ts).
export interface SummaryColumns {
  count: number;
  sourceDir: number[];
  sourceName: string[];
  id: string[];
  agent: number[];
  title: string[];
  project: number[];
  cwd: number[];
  startedAt: string[];
  updatedAt: string[];
  messageCount: number[];
  userMessageCount: number[];
  codeBlockCount: number[];
  filePath: (string | null)[];
  sourceStamp: string[];
  parserVersion: number[];
  // When the session's source was found gone (ISO 8601), or null.
  removedAt?: (string | null)[];
}

export interface SourceColumns {
  count: number;
  sourceDir: number[];
  sourceName: string[];
  sourceStamp: string[];
  parserVersion: number[];
  ok: boolean[];
  skippedLines: number[];
  updatedAt: string[];
}

export interface SnapshotColumns {
  strings: string[];
  summaries: SummaryColumns;
  sources: SourceColumns;
  indexPending: boolean;
  aliases?: [string, string][];
}

// One source as `index_sources` takes it.
export interface SourceToIndex {
  path: string;
  agent: string;
  stamp: string;
}

export interface MessageHit {
  sessionId: string;
  messageId: string;
  messageIndex: number;
  score: number;
  snippet: string;
  title: string;
  agent: string;
}

export type SearchSort = 'relevance' | 'newest';

// The argument record of search_messages; members left out mean no restriction.
export interface SearchArgs {
  query: string;
  limit: number;
  queryId: number;
  agents?: string[];
  projects?: string[];
  roles?: string[];
  after?: string;
  before?: string;
  sort?: SearchSort;
}

// The search box's text as the core reads it (parse_search_query): what
// the chips show and the errors under the box.
export interface QueryFilter {
  key: string;
  value: string;
  label: string;
  // As typed: removing the chip removes this from the box.
  text: string;
}
export interface QueryError {
  kind: string;
  value: string;
  text: string;
}
export interface QuerySyntax {
  terms: string[];
  phrases: string[];
  excluded: string[];
  filters: QueryFilter[];
  errors: QueryError[];
}

// One place an agent's sources are looked for, as `list_source_places` answers.
export interface SourcePlace {
  agent: string;
  place: string;
  found: boolean;
}

// One agent's own retention setting, as `read_retention_settings` answers:
// `note` says why the value is what it is ("set", "unset", "no-file",
// "too-large", "invalid", "unreadable").
export interface RetentionSetting {
  agent: string;
  setting: string;
  value: number | null;
  note: string;
}

// What forgetting sessions removed: sessions and the bytes their kept copies held.
export interface ForgetResult {
  forgotten: number;
  freedBytes: number;
}

// The kept copies of sources that were read: whether new ones are made, the
// space they take, and how many sessions live on only in them.
export interface KeptCopiesStatus {
  enabled: boolean;
  bytes: number;
  copies: number;
  removedSessions: number;
}

// A cached session as the links between the agents' own ids name it.
export interface LinkedSession {
  sessionId: string;
  agent: string;
  title: string;
  filePath: string;
  startedAt: string;
  agentSessionId: string;
  parentAgentSessionId: string;
}

export interface SessionLinks {
  sessions: LinkedSession[];
  children: LinkedSession[];
}

// A Gemini session's directory found by its folder's hash.
export interface MatchedProject {
  sessionId: string;
  project: string;
  cwd: string;
}
