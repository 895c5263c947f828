// Copilot CLI event logs: the session-state folder's events.jsonl (or
// <id>.jsonl), one typed event per line. Newer versions of the CLI write
// these instead of, or beside, the session-store database, whose sessions
// reach the page as documents under "copilot://" pseudo-paths instead.

import {
  TimestampRange,
  argumentsText,
  assembleSession,
  buildMessage,
  contentText,
  cutUnits,
  extractCodeBlocks,
  firstPresent,
  forEachJsonLine,
  isBlank,
  isObject,
  textOf,
  trimWs,
  type JsonObject,
} from '../model/rules';
import {
  THINKING_LIMIT,
  TOOL_INPUT_LIMIT,
  TOOL_OUTPUT_LIMIT,
  type ParseResult,
  type SessionMessage,
} from '../model/session';

const PSEUDO_PATH_PREFIX = 'copilot://';

// Event logs are told apart from database sessions by where they live.
export function isCopilotEventLogPath(filePath: string): boolean {
  if (filePath.startsWith(PSEUDO_PATH_PREFIX)) return false;
  const path = filePath.replace(/\\/g, '/');
  return path.endsWith('events.jsonl') || path.includes('.copilot/session-state/');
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

class CopilotEventRun {
  readonly messages: SessionMessage[] = [];
  readonly range = new TimestampRange();
  // Tool-call id to the name of the request that made it.
  readonly callNames = new Map<string, string>();
  cwd = '';
  private pendingThinking = '';
  private n = 0;

  private nextId(): string {
    return `copilot-${this.n++}`;
  }

  takeCwd(context: unknown): void {
    if (this.cwd.length === 0 && isObject(context) && typeof context.cwd === 'string') this.cwd = context.cwd;
  }

  addThinking(piece: string): void {
    if (isBlank(piece)) return;
    this.pendingThinking = this.pendingThinking.length === 0 ? piece : `${this.pendingThinking}\n\n${piece}`;
  }

  private takeThinking(): string | undefined {
    const thinking = this.pendingThinking;
    this.pendingThinking = '';
    return isBlank(thinking) ? undefined : cutUnits(thinking, THINKING_LIMIT);
  }

  // Reasoning that no reply took becomes a message of its own.
  flushThinking(timestamp: string | undefined): void {
    if (!isBlank(this.pendingThinking)) this.pushAssistant('', timestamp);
  }

  hasThinking(): boolean {
    return !isBlank(this.pendingThinking);
  }

  pushAssistant(text: string, timestamp: string | undefined): void {
    this.messages.push(
      buildMessage({
        id: this.nextId(),
        role: 'assistant',
        text,
        timestamp,
        thinking: this.takeThinking(),
        codeBlocks: extractCodeBlocks(text),
      }),
    );
  }

  pushUser(text: string, timestamp: string | undefined): void {
    this.messages.push(buildMessage({ id: this.nextId(), role: 'user', text, timestamp, codeBlocks: extractCodeBlocks(text) }));
  }

  pushTool(timestamp: string | undefined, name: string, input: string, output: string): void {
    const toolInput = cutUnits(input, TOOL_INPUT_LIMIT);
    this.messages.push(
      buildMessage({
        id: this.nextId(),
        role: 'tool',
        text: cutUnits(output, TOOL_OUTPUT_LIMIT),
        timestamp,
        toolName: name,
        toolInput: toolInput.length > 0 ? toolInput : undefined,
      }),
    );
  }
}

function assistantMessage(run: CopilotEventRun, data: JsonObject, ts: string | undefined): void {
  const reasoning = textOf(data.reasoningText);
  if (reasoning !== undefined) run.addThinking(reasoning);
  const text = trimWs(contentText(data.content));
  const requests = Array.isArray(data.toolRequests) ? data.toolRequests.filter(isObject) : [];
  // Reasoning behind calls with no reply text stands before the calls.
  if (text.length === 0 && requests.length > 0) run.flushThinking(ts);
  for (const request of requests) {
    const name = textOf(request.name) ?? 'tool';
    if (typeof request.toolCallId === 'string') run.callNames.set(request.toolCallId, name);
    run.pushTool(ts, name, argumentsText(request.arguments), '');
  }
  if (text.length > 0 || run.hasThinking()) run.pushAssistant(text, ts);
}

export function parseCopilotEvents(text: string, filePath: string): ParseResult {
  const run = new CopilotEventRun();
  const skippedLines = forEachJsonLine(text, (record) => {
    if (!isObject(record)) return;
    const data = isObject(record.data) ? record.data : {};
    if (record.type === 'session.start') {
      run.range.note(data.startTime);
      run.takeCwd(data.context);
    }
    const ts = run.range.note(record.timestamp);
    switch (record.type) {
      case 'session.resume':
        run.takeCwd(data.context);
        return;
      case 'user.message': {
        const userText = trimWs(contentText(data.content));
        if (userText.length === 0) return;
        run.flushThinking(ts);
        run.pushUser(userText, ts);
        return;
      }
      case 'assistant.reasoning':
        run.addThinking(contentText(firstPresent(data, 'content', 'text')));
        return;
      case 'assistant.message':
        assistantMessage(run, data, ts);
        return;
      case 'tool.execution_start':
        // Names calls whose request this log does not hold.
        if (typeof data.toolCallId === 'string' && typeof data.toolName === 'string' && !run.callNames.has(data.toolCallId)) {
          run.callNames.set(data.toolCallId, data.toolName);
        }
        return;
      case 'tool.execution_complete': {
        const known = typeof data.toolCallId === 'string' ? run.callNames.get(data.toolCallId) : undefined;
        run.pushTool(ts, known ?? textOf(data.toolName) ?? 'tool result', '', resultText(data));
        return;
      }
      default:
        return;
    }
  });
  run.flushThinking(run.range.last);
  const session = assembleSession({ agent: 'copilot', filePath, messages: run.messages, range: run.range, cwd: run.cwd });
  return { session, warnings: [], skippedLines };
}
