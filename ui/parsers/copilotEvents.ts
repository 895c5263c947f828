// Copilot CLI event logs: the session-state folder's events.jsonl (or
// <id>.jsonl), one typed event per line. Newer versions of the CLI write
// these instead of, or beside, the session-store database, whose sessions
// reach the page as documents under "copilot://" pseudo-paths instead.

import { MessageRun } from '../model/messageRun';
import {
  argumentsText,
  contentText,
  errorText,
  firstPresent,
  forEachJsonObject,
  isBlank,
  isObject,
  isPresent,
  textOf,
  trimWs,
  type JsonObject,
} from '../model/rules';
import type { ParseResult } from '../model/session';
import { copilotUsage } from './usage';

const PSEUDO_PATH_PREFIX = 'copilot://';

// Event logs are told apart from database sessions by where they live.
export function isCopilotEventLogPath(filePath: string): boolean {
  if (filePath.startsWith(PSEUDO_PATH_PREFIX)) return false;
  const path = filePath.replace(/\\/g, '/');
  return path.endsWith('events.jsonl') || path.includes('.copilot/session-state/');
}

function contextCwd(data: JsonObject): unknown {
  return isObject(data.context) ? data.context.cwd : undefined;
}

// A finished tool's output: its result's content (a text, or content parts),
// else its detailed content, else the error it reported.
function resultText(data: JsonObject): string {
  const result = data.result;
  if (typeof result === 'string') return result;
  if (isObject(result)) {
    const content = contentText(result.content);
    if (content.length > 0) return content;
    if (typeof result.detailedContent === 'string') return result.detailedContent;
  }
  if (isObject(data.error) && typeof data.error.message === 'string') return data.error.message;
  return textOf(data.error) ?? '';
}

// Reasoning is gathered only when it holds text.
function addReasoning(run: MessageRun, piece: string): void {
  if (!isBlank(piece)) run.addThinking(piece);
}

function assistantMessage(run: MessageRun, callNames: Map<string, string>, data: JsonObject, ts: string | undefined, model: unknown): void {
  const firstOfEvent = run.count;
  const reasoning = textOf(data.reasoningText);
  if (reasoning !== undefined) addReasoning(run, reasoning);
  const text = trimWs(contentText(data.content));
  const requests = Array.isArray(data.toolRequests) ? data.toolRequests.filter(isObject) : [];
  // Reasoning behind calls with no reply text stands before the calls.
  if (text.length === 0 && requests.length > 0) run.flushThinking(ts);
  for (const request of requests) {
    const name = textOf(request.name) ?? 'tool';
    if (typeof request.toolCallId === 'string') callNames.set(request.toolCallId, name);
    run.pushTool(ts, name, argumentsText(request.arguments), '');
  }
  if (text.length > 0 || run.pendingThinking.length > 0) run.pushAssistant(text, ts);
  run.noteUsage(copilotUsage(data, model), textOf(data.messageId), firstOfEvent);
}

export function parseCopilotEvents(text: string, filePath: string): ParseResult {
  const run = new MessageRun('copilot', 'none');
  // Tool-call id to the name of the request that made it.
  const callNames = new Map<string, string>();
  // The model the session runs on, as the log last named it.
  let model: unknown;
  const skippedLines = forEachJsonObject(text, (record) => {
    const data = isObject(record.data) ? record.data : {};
    if (record.type === 'session.start' && isPresent(data.selectedModel)) model = data.selectedModel;
    if (record.type === 'session.model_change' && isPresent(data.newModel)) model = data.newModel;
    if (record.type === 'session.start') {
      run.range.note(data.startTime);
      run.takeCwd(contextCwd(data));
      run.takeAgentSessionId(data.sessionId);
    }
    const ts = run.range.note(record.timestamp);
    switch (record.type) {
      case 'session.resume':
        run.takeCwd(contextCwd(data));
        return;
      case 'user.message': {
        const userText = trimWs(contentText(data.content));
        if (userText.length === 0) return;
        run.flushThinking(ts);
        run.pushUser(userText, ts);
        return;
      }
      case 'assistant.reasoning':
        addReasoning(run, contentText(firstPresent(data, 'content', 'text')));
        return;
      case 'assistant.message':
        assistantMessage(run, callNames, data, ts, model);
        return;
      case 'tool.execution_start':
        // Names calls whose request this log does not hold.
        if (typeof data.toolCallId === 'string' && typeof data.toolName === 'string' && !callNames.has(data.toolCallId)) {
          callNames.set(data.toolCallId, data.toolName);
        }
        return;
      case 'session.error': {
        // Why the session stopped, as the CLI reported it.
        const note = trimWs(errorText(firstPresent(data, 'message', 'error')));
        if (note.length > 0) run.pushNote(note, ts);
        return;
      }
      case 'tool.execution_complete': {
        const known = typeof data.toolCallId === 'string' ? callNames.get(data.toolCallId) : undefined;
        run.pushTool(ts, known ?? textOf(data.toolName) ?? 'tool result', '', resultText(data));
        return;
      }
      default:
        return;
    }
  });
  run.flushThinking(run.range.last);
  return run.result(filePath, skippedLines);
}
