// Parsers for agents that log a conversation as a stream of typed events:
// WorkBuddy and CodeBuddy (one parser), DeepSeek Harness and Kimi Code.
// Reasoning arrives ahead of the reply it belongs to, so it waits in a
// pending buffer that the next assistant message takes, or is flushed as a
// thinking-only message when a tool call comes first.

import { ImageCollector } from '../model/images';
import {
  TimestampRange,
  argumentsText,
  assembleSession,
  buildMessage,
  contentText,
  cleanUserText,
  cutUnits,
  extractCodeBlocks,
  firstPresent,
  forEachJsonLine,
  isBlank,
  isObject,
  isSet,
  textOf,
  trimWs,
  type JsonObject,
} from '../model/rules';
import {
  THINKING_LIMIT,
  TOOL_INPUT_LIMIT,
  TOOL_OUTPUT_LIMIT,
  type AgentId,
  type MessageImage,
  type ParseOptions,
  type ParseResult,
  type SessionMessage,
} from '../model/session';

// The state one event-log run keeps: messages numbered prefix-n, pending
// thinking, the timestamp range, the working directory and a title.
class EventLogRun {
  readonly messages: SessionMessage[] = [];
  readonly range = new TimestampRange();
  readonly images: ImageCollector;
  cwd = '';
  explicitTitle: string | undefined;
  pendingThinking = '';
  private n = 0;

  constructor(
    readonly agent: AgentId,
    options: ParseOptions | undefined,
  ) {
    this.images = new ImageCollector(options?.media ?? 'none');
  }

  // The id of the next message, which is also the image prefix.
  nextId(): string {
    return `${this.agent}-${this.n}`;
  }

  private push(message: SessionMessage): void {
    this.messages.push(message);
    this.n++;
  }

  takeCwd(value: unknown): void {
    if (this.cwd.length === 0 && typeof value === 'string') this.cwd = value;
  }

  collect(content: unknown): { images: MessageImage[]; found: number } {
    return this.images.collectContent(content, this.nextId());
  }

  addThinking(piece: string): void {
    this.pendingThinking = this.pendingThinking.length === 0 ? piece : `${this.pendingThinking}\n\n${piece}`;
  }

  // Takes the pending thinking for an assistant message and empties it.
  takeThinking(): string | undefined {
    const thinking = this.pendingThinking;
    this.pendingThinking = '';
    return thinking.length > 0 ? cutUnits(thinking, THINKING_LIMIT) : undefined;
  }

  flushThinking(timestamp: string | undefined): void {
    if (isBlank(this.pendingThinking)) return;
    this.pushAssistant('', timestamp, []);
  }

  pushAssistant(text: string, timestamp: string | undefined, images: MessageImage[], codeText = text): void {
    this.push(
      buildMessage({
        id: this.nextId(),
        role: 'assistant',
        text,
        timestamp,
        thinking: this.takeThinking(),
        images,
        codeBlocks: extractCodeBlocks(codeText),
      }),
    );
  }

  pushUser(text: string, timestamp: string | undefined, images: MessageImage[]): void {
    this.push(
      buildMessage({ id: this.nextId(), role: 'user', text, timestamp, images, codeBlocks: extractCodeBlocks(text) }),
    );
  }

  pushTool(timestamp: string | undefined, name: string, input: string, output: string, images: MessageImage[] = []): void {
    const toolInput = cutUnits(input, TOOL_INPUT_LIMIT);
    this.push(
      buildMessage({
        id: this.nextId(),
        role: 'tool',
        text: cutUnits(output, TOOL_OUTPUT_LIMIT),
        timestamp,
        toolName: name,
        toolInput: toolInput.length > 0 ? toolInput : undefined,
        images,
      }),
    );
  }

  read(text: string, handle: (record: JsonObject) => void): number {
    return forEachJsonLine(text, (value) => {
      if (isObject(value)) handle(value);
    });
  }

  result(filePath: string, skippedLines: number, fallbackTitle?: string): ParseResult {
    const session = assembleSession({
      agent: this.agent,
      filePath,
      messages: this.messages,
      range: this.range,
      cwd: this.cwd,
      explicitTitle: this.explicitTitle,
      fallbackTitle,
    });
    return { session, warnings: [], skippedLines };
  }
}

// ---------------------------------------------------------------------------
// WorkBuddy and CodeBuddy

function parseBuddy(agent: 'workbuddy' | 'codebuddy', text: string, filePath: string, options?: ParseOptions): ParseResult {
  const run = new EventLogRun(agent, options);
  const skipped = run.read(text, (record) => {
    run.takeCwd(record.cwd);
    const ts = run.range.note(record.timestamp);
    switch (record.type) {
      case 'ai-title':
        if (typeof record.aiTitle === 'string' && !isBlank(record.aiTitle)) run.explicitTitle = trimWs(record.aiTitle);
        return;
      case 'reasoning': {
        if (!Array.isArray(record.rawContent)) return;
        const pieces: string[] = [];
        for (const element of record.rawContent) {
          if (isObject(element) && typeof element.text === 'string' && element.text.length > 0) pieces.push(element.text);
        }
        if (pieces.length > 0) run.addThinking(pieces.join('\n\n'));
        return;
      }
      case 'function_call':
        run.flushThinking(ts);
        run.pushTool(ts, textOf(record.name) ?? 'tool', argumentsText(record.arguments), '');
        return;
      case 'function_call_result': {
        // Pending thinking waits for the reply that follows the result.
        const output = contentText(record.output);
        const { images } = run.collect(record.output);
        run.pushTool(ts, textOf(record.name) ?? 'tool', '', output, images);
        return;
      }
      case 'message':
        break;
      default:
        return;
    }
    if (record.role !== 'user' && record.role !== 'assistant') return;
    const content = firstPresent(record, 'content', 'text');
    const raw = contentText(content);
    const { images, found } = run.collect(content);
    if (record.role === 'assistant') {
      const body = trimWs(raw);
      if (body.length > 0 || run.pendingThinking.length > 0 || found > 0) run.pushAssistant(body, ts, images);
      return;
    }
    const body = cleanUserText(raw);
    if (body.length === 0 && found === 0) return;
    // Reasoning that no reply took is not shown before the next prompt.
    run.pendingThinking = '';
    run.pushUser(body, ts, images);
  });
  // Reasoning left at the end of the file is dropped.
  return run.result(filePath, skipped);
}

export function parseWorkBuddy(text: string, filePath: string, options?: ParseOptions): ParseResult {
  return parseBuddy('workbuddy', text, filePath, options);
}

export function parseCodeBuddy(text: string, filePath: string, options?: ParseOptions): ParseResult {
  return parseBuddy('codebuddy', text, filePath, options);
}

// ---------------------------------------------------------------------------
// DeepSeek Harness

function firstStamp(run: EventLogRun, candidates: unknown[]): string | undefined {
  for (const candidate of candidates) {
    const stamp = run.range.note(candidate);
    if (stamp !== undefined) return stamp;
  }
  return undefined;
}

export function parseDsh(text: string, filePath: string, options?: ParseOptions): ParseResult {
  const run = new EventLogRun('dsh', options);
  let delegated = false;
  const skipped = run.read(text, (record) => {
    const body = isObject(record.data) ? record.data : record;
    const ts = firstStamp(run, [record.timestamp, body.timestamp, body.createdAt, record.createdAt]);
    if (record.ignorable === true) return;
    if (isObject(record.surfaceOp) && record.surfaceOp.op === 'replace') return;
    if (record.type === 'session') {
      run.takeCwd(body.cwd);
      if (typeof body.delegationDepth === 'number' && body.delegationDepth > 0) delegated = true;
      return;
    }
    // Sub-agent sessions are not archived; nothing after the mark matters.
    if (delegated) return;
    switch (record.type) {
      case 'session/title':
        if (typeof body.title === 'string' && !isBlank(body.title)) run.explicitTitle = trimWs(body.title);
        return;
      case 'user/message':
      case 'user_message': {
        const content = firstPresent(body, 'content', 'text');
        const userText = cleanUserText(contentText(content));
        const { images, found } = run.collect(content);
        if (userText.length === 0 && found === 0) return;
        run.pendingThinking = '';
        run.pushUser(userText, ts, images);
        return;
      }
      case 'assistant/message':
      case 'assistant_message':
        dshAssistant(run, body, ts);
        return;
      case 'tool/result':
      case 'tool_result': {
        run.flushThinking(ts);
        const message = isObject(body.message) ? body.message : body;
        let content = firstPresent(message, 'content');
        if (content === undefined) content = firstPresent(body, 'content');
        let output = contentText(content);
        if (output.length === 0 && typeof message.output === 'string') output = message.output;
        const { images } = run.collect(content);
        const name = textOf(message.toolName) ?? textOf(body.toolName) ?? 'tool';
        run.pushTool(ts, name, '', output, images);
        return;
      }
      default:
        return;
    }
  });
  if (delegated) return { session: null, warnings: [], skippedLines: skipped };
  return run.result(filePath, skipped);
}

function dshAssistant(run: EventLogRun, body: JsonObject, ts: string | undefined): void {
  const message = isObject(body.message) ? body.message : body;
  const parts = Array.isArray(message.content) ? message.content : undefined;
  // Images take the number this record starts at, before its tool calls.
  const { images, found } = run.collect(parts ?? message.content);
  let reply = '';
  if (parts) {
    for (const part of parts) {
      if (!isObject(part)) continue;
      if (part.type === 'reasoning' || part.type === 'thinking') {
        const piece = contentText(firstPresent(part, 'text', 'content'));
        if (piece.length > 0) run.addThinking(piece);
      } else if (part.type === 'tool-call') {
        run.flushThinking(ts);
        const name = textOf(part.toolName) ?? textOf(part.name) ?? 'tool';
        run.pushTool(ts, name, argumentsText(firstPresent(part, 'input', 'args', 'arguments')), '');
      } else {
        if (reply.length > 0) reply += '\n';
        reply += contentText(firstPresent(part, 'text', 'content') ?? part);
      }
    }
  } else {
    reply = contentText(message.content);
  }
  if (!isBlank(reply) || run.pendingThinking.length > 0 || found > 0) {
    const trimmed = trimWs(reply);
    run.pushAssistant(trimmed, ts, images, trimmed);
  }
}

// ---------------------------------------------------------------------------
// Kimi Code

export function parseKimi(text: string, filePath: string, options?: ParseOptions): ParseResult {
  const run = new EventLogRun('kimi', options);
  // Reply text gathered from events until something ends the reply.
  let pendingReply = '';
  // Tool-call id to tool name, for results that name no tool.
  const callNames = new Map<string, string>();

  const flushReply = (ts: string | undefined): void => {
    if (isBlank(pendingReply) && isBlank(run.pendingThinking)) return;
    const reply = pendingReply;
    pendingReply = '';
    run.pushAssistant(trimWs(reply), ts, [], reply);
  };

  const skipped = run.read(text, (record) => {
    let ts = run.range.note(record.time);
    if (ts === undefined) ts = run.range.note(record.timestamp);
    switch (record.type) {
      case 'config.update':
        run.takeCwd(record.cwd);
        return;
      case 'turn.prompt':
      case 'turn.steer': {
        flushReply(ts);
        const content = firstPresent(record, 'input', 'content');
        const userText = cleanUserText(contentText(content));
        const { images, found } = run.collect(content);
        if (userText.length > 0 || found > 0) run.pushUser(userText, ts, images);
        return;
      }
      case 'agent.message.appended': {
        const message = isObject(record.message) ? record.message : record;
        if (message.role === 'user') return;
        const piece = contentText(firstPresent(message, 'content', 'text'));
        if (!isBlank(piece)) pendingReply = pendingReply.length === 0 ? piece : `${pendingReply}\n\n${piece}`;
        const reasoning = firstPresent(message, 'reasoning', 'thinking');
        if (isSet(reasoning)) {
          const thought = contentText(reasoning);
          if (thought.length > 0) run.addThinking(thought);
        }
        return;
      }
      case 'context.append_loop_event':
        break;
      default:
        return;
    }
    const event = record.event;
    if (!isObject(event)) return;
    switch (event.type) {
      case 'content.part': {
        const part = isObject(event.part) ? event.part : event;
        // Newer logs stream reasoning as "think" parts that hold it in `think`.
        const think = part.type === 'think' ? textOf(part.think) : undefined;
        const piece = think ?? contentText(firstPresent(part, 'text', 'content'));
        if (piece.length === 0) return;
        if (part.type === 'thinking' || part.type === 'reasoning' || part.type === 'think') run.addThinking(piece);
        // Pieces of one streamed reply join without a separator.
        else pendingReply += piece;
        return;
      }
      case 'tool.call': {
        flushReply(ts);
        const name = textOf(event.name) ?? 'tool';
        const callId = textOf(event.toolCallId) ?? textOf(event.id);
        if (callId !== undefined) callNames.set(callId, name);
        run.pushTool(ts, name, argumentsText(firstPresent(event, 'args', 'arguments', 'input')), '');
        return;
      }
      case 'tool.result': {
        // A result between reply pieces does not split the reply.
        const result = isObject(event.result) ? event.result : event;
        let output = firstPresent(result, 'output', 'content');
        if (output === undefined) output = firstPresent(event, 'result');
        // Results that name no tool are named after their call.
        const callId = textOf(event.toolCallId) ?? textOf(event.id);
        const name = textOf(event.name) ?? (callId !== undefined ? callNames.get(callId) : undefined) ?? 'tool';
        run.pushTool(ts, name, '', contentText(output));
        return;
      }
      default:
        return;
    }
  });
  flushReply(run.range.last);
  return run.result(filePath, skipped);
}
