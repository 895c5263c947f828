// The common end of a parse: a session from its messages, dated, titled and
// placed in its project, and the summary row the index keeps of it.

import { trimWs } from './text';
import { normalizeTimestamp, type TimestampRange } from './time';
import { deriveTitle } from './titles';
import {
  AGENT_SESSION_ID_LIMIT,
  DEFAULT_TITLES,
  EPOCH_TIMESTAMP,
  PARSER_VERSION,
  UNKNOWN_PROJECT,
  type AgentId,
  type Session,
  type SessionMessage,
  type SessionSummaryRow,
} from './session';

// The project a working directory names: its last folder.
export function projectFromCwd(cwd: string): string {
  const pieces = cwd.split(/[/\\]+/);
  for (let i = pieces.length - 1; i >= 0; i--) if (pieces[i].length > 0) return pieces[i];
  return '';
}

export interface SessionParts {
  agent: AgentId;
  filePath: string;
  messages: SessionMessage[];
  range: TimestampRange;
  cwd: string;
  // An explicit title from the source; only trimmed, never cut.
  explicitTitle?: string;
  // Defaults to the agent's default title.
  fallbackTitle?: string;
  // Defaults to projectFromCwd(cwd).
  project?: string;
  // Defaults to the agent id, a colon and the file path.
  id?: string;
  // How a message's text becomes title text; defaults to `titleText`.
  titleText?: (text: string) => string;
  agentSessionId?: string;
  parentAgentSessionId?: string;
}

// The common end of every parser; null when the source gave no message.
// Normalised stamps of years 0 to 9999 order as their texts do.
function isNormalStamp(stamp: string): boolean {
  return stamp.length === 24 && stamp.charCodeAt(23) === 90 /* Z */ && stamp.charCodeAt(4) === 45 /* - */;
}

export function assembleSession(parts: SessionParts): Session | null {
  const { messages } = parts;
  if (messages.length === 0) return null;
  const fallback = parts.fallbackTitle ?? DEFAULT_TITLES[parts.agent];
  const explicit = parts.explicitTitle === undefined ? '' : trimWs(parts.explicitTitle);
  const project = parts.project ?? projectFromCwd(parts.cwd);
  let userMessageCount = 0;
  // A log may stamp its last record earlier than its messages: the session
  // spans every message it holds.
  let first = parts.range.first;
  let last = parts.range.last;
  for (const message of messages) {
    if (message.role === 'user') userMessageCount++;
    const stamp = message.timestamp;
    if (stamp === undefined || !isNormalStamp(stamp)) continue;
    if (first === undefined || (isNormalStamp(first) && stamp < first)) first = stamp;
    if (last === undefined || (isNormalStamp(last) && stamp > last)) last = stamp;
  }
  const session: Session = {
    id: parts.id ?? `${parts.agent}:${parts.filePath}`,
    agent: parts.agent,
    title: explicit.length > 0 ? explicit : deriveTitle(messages, fallback, parts.titleText),
    project: project.length > 0 ? project : UNKNOWN_PROJECT,
    cwd: parts.cwd,
    startedAt: first ?? last ?? EPOCH_TIMESTAMP,
    updatedAt: last ?? first ?? EPOCH_TIMESTAMP,
    messageCount: messages.length,
    userMessageCount,
    filePath: parts.filePath,
    messages,
  };
  if (parts.agentSessionId) session.agentSessionId = parts.agentSessionId.slice(0, AGENT_SESSION_ID_LIMIT);
  if (parts.parentAgentSessionId) session.parentAgentSessionId = parts.parentAgentSessionId.slice(0, AGENT_SESSION_ID_LIMIT);
  return session;
}

// A session that has no date of its own is dated by its source file's
// modification time instead, when that is known. "No date" is the epoch at
// both ends: no record carried a timestamp, or the only ones were the epoch
// itself, which no conversation has. Applied once, by the parse entry point,
// so it holds for every parser.
export function dateBySourceFile(session: Session | null, sourceModifiedAt: string | undefined): Session | null {
  if (!session || session.startedAt !== EPOCH_TIMESTAMP || session.updatedAt !== EPOCH_TIMESTAMP) return session;
  const modifiedAt = normalizeTimestamp(sourceModifiedAt);
  if (modifiedAt === undefined) return session;
  session.startedAt = modifiedAt;
  session.updatedAt = modifiedAt;
  return session;
}

export function toSessionSummary(
  session: Session,
  sourceKey: string = session.filePath,
  sourceStamp = '',
  parserVersion: number = PARSER_VERSION,
): SessionSummaryRow {
  let codeBlockCount = 0;
  for (const message of session.messages) codeBlockCount += message.codeBlocks.length;
  return {
    sourceKey,
    id: session.id,
    agent: session.agent,
    title: session.title,
    project: session.project,
    cwd: session.cwd,
    startedAt: session.startedAt,
    updatedAt: session.updatedAt,
    messageCount: session.messageCount,
    userMessageCount: session.userMessageCount,
    codeBlockCount,
    filePath: session.filePath,
    sourceStamp,
    parserVersion,
  };
}
