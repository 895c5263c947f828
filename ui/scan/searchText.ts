// What the scan sends to the cache for one parsed source: the summary row and
// one search text per message, built from its text, thinking and tool data.
import { isBlank, trimWs, cutUnits } from '../model/rules';
import { PARSER_VERSION, type Session, type SessionMessage, type SessionSummaryRow } from '../model/session';
import type { CachedMessage, CacheSession, CacheWrite } from '../state/records';

export const SEARCH_TEXT_LIMIT = 16000;
export const TOOL_SEARCH_LIMIT = 4000;

// Control characters (category Cc) other than tab, line feed and carriage return.
const CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f-\u009f]/g;

function withoutControls(text: string): string {
  return text.replace(CONTROL, '');
}

export function buildSearchText(message: Pick<SessionMessage, 'text' | 'thinking' | 'toolName' | 'toolInput'>): string {
  const parts: string[] = [];
  const text = cutUnits(withoutControls(message.text), SEARCH_TEXT_LIMIT);
  if (!isBlank(text)) parts.push(text);
  if (message.thinking) {
    const thinking = cutUnits(withoutControls(message.thinking), SEARCH_TEXT_LIMIT);
    if (!isBlank(thinking)) parts.push(thinking);
  }
  const tool = cutUnits(trimWs(withoutControls(`${message.toolName ?? ''}\n${message.toolInput ?? ''}`)), TOOL_SEARCH_LIMIT);
  if (tool.length > 0) parts.push(tool);
  return parts.join('\n');
}

export function toCacheSession(summary: SessionSummaryRow): CacheSession {
  return {
    sessionId: summary.id,
    agent: summary.agent,
    title: summary.title,
    project: summary.project,
    cwd: summary.cwd,
    startedAt: summary.startedAt,
    updatedAt: summary.updatedAt,
    messageCount: summary.messageCount,
    userMessageCount: summary.userMessageCount,
    codeBlockCount: summary.codeBlockCount,
    filePath: summary.filePath,
  };
}

// The agent's own ids travel only in the write: the list has no use for them.
export function agentIdsOf(session: Session | null): Pick<CacheSession, 'agentSessionId' | 'parentAgentSessionId'> {
  const ids: Pick<CacheSession, 'agentSessionId' | 'parentAgentSessionId'> = {};
  if (session?.agentSessionId) ids.agentSessionId = session.agentSessionId;
  if (session?.parentAgentSessionId) ids.parentAgentSessionId = session.parentAgentSessionId;
  return ids;
}

// The write of a source that was read and parsed; a source without a session
// is still recorded, so it counts as up to date until it changes.
export function cacheWriteFor(
  sourceKey: string,
  sourceStamp: string,
  skippedLines: number,
  session: Session | null,
  summary: SessionSummaryRow | null,
): CacheWrite {
  return {
    sourceKey,
    sourceStamp,
    parserVersion: PARSER_VERSION,
    ok: true,
    skippedLines,
    session: summary ? { ...toCacheSession(summary), ...agentIdsOf(session) } : null,
    messages: session ? session.messages.map(cachedMessageOf) : [],
  };
}

// What the cache keeps of one message: its search text, and its time and
// usage for the insights.
export function cachedMessageOf(message: SessionMessage, index: number): CachedMessage {
  const cached: CachedMessage = { messageId: message.id, messageIndex: index, role: message.role, text: buildSearchText(message) };
  const at = message.timestamp === undefined ? NaN : Date.parse(message.timestamp);
  if (Number.isFinite(at)) cached.at = at;
  if (message.usage) cached.usage = message.usage;
  if (message.failed === true) cached.failed = true;
  if (message.exitCode !== undefined) cached.exitCode = message.exitCode;
  if (message.toolName) cached.toolName = message.toolName;
  return cached;
}
