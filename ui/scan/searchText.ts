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

// A session this long takes tens of milliseconds to turn into a write, and as
// long again to copy or serialise; such work gets tasks of its own so the page
// keeps drawing.
export const LONG_SESSION_MESSAGES = 2000;

// Resolves in a later task of the event loop (not a microtask), so input and
// drawing can run in between.
export function nextTask(): Promise<void> {
  if (typeof MessageChannel === 'undefined') return new Promise((resolve) => setTimeout(resolve, 0));
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

// As `cacheWriteFor`, in slices of `LONG_SESSION_MESSAGES` messages with a
// new task before each slice after the first (unless `yieldBetween` is false).
export async function cacheWriteInSlices(
  sourceKey: string,
  sourceStamp: string,
  skippedLines: number,
  session: Session | null,
  summary: SessionSummaryRow | null,
  yieldBetween = true,
): Promise<CacheWrite> {
  const write = cacheWriteFor(sourceKey, sourceStamp, skippedLines, null, summary);
  if (!session) return write;
  const messages = session.messages;
  for (let start = 0; start < messages.length; start += LONG_SESSION_MESSAGES) {
    if (start > 0 && yieldBetween) await nextTask();
    const end = Math.min(messages.length, start + LONG_SESSION_MESSAGES);
    for (let index = start; index < end; index++) {
      write.messages.push(cachedMessageOf(messages[index], index));
    }
  }
  return write;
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
    session: summary ? toCacheSession(summary) : null,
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
  return cached;
}
