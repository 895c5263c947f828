// The state one parser run keeps while it turns records into messages: the
// messages numbered prefix-n in source order, the timestamp range, the image
// collector (its byte budget is per session), the working directory and the
// reasoning that waits for the reply it belongs to.

import { ImageCollector, type CollectedImages } from './images';
import { assembleSession, type SessionParts } from './assembly';
import type { JsonObject } from './json';
import { buildMessage, extractCodeBlocks, genericMessage } from './messages';
import { cutUnits, isBlank } from './text';
import { TimestampRange } from './time';
import type { ToolFailure } from './toolFailure';
import {
  THINKING_LIMIT,
  TOOL_INPUT_LIMIT,
  TOOL_OUTPUT_LIMIT,
  type AgentId,
  type MediaMode,
  type MessageKind,
  type MessageImage,
  type MessageUsage,
  type ParseResult,
  type SessionMessage,
} from './session';

// What a parser may add to the session beyond the run's own state.
export type SessionExtras = Pick<SessionParts, 'explicitTitle' | 'project' | 'titleText' | 'parentAgentSessionId'>;

// A response streamed over several records states its usage as it grows
// (2 output tokens, then 517): the final, largest figures are its own. The
// usage object already placed is updated where it is.
function takeGrownFigures(counted: MessageUsage, later: MessageUsage): void {
  if ((later.outputTokens ?? 0) < (counted.outputTokens ?? 0)) return;
  Object.assign(counted, later);
}

export class MessageRun {
  readonly messages: SessionMessage[] = [];
  readonly range = new TimestampRange();
  readonly images: ImageCollector;
  cwd = '';
  agentSessionId = '';
  pendingThinking = '';
  // Usage that came before the reply it belongs to, and the responses
  // already counted (agents that log one record per content block repeat
  // the response's usage on each).
  private pendingUsage: MessageUsage | undefined;
  private readonly countedResponses = new Map<string, MessageUsage>();

  // The prefix of message ids defaults to the agent id.
  constructor(
    readonly agent: AgentId,
    media: MediaMode | undefined,
    private readonly prefix: string = agent,
  ) {
    this.images = new ImageCollector(media ?? 'none');
  }

  // Messages are numbered by their place, so the next one's number is the
  // count so far.
  get count(): number {
    return this.messages.length;
  }

  // The id the next message will carry, which is also its image prefix.
  nextId(): string {
    return `${this.prefix}-${this.messages.length}`;
  }

  push(message: SessionMessage): void {
    if (this.pendingUsage && (message.role === 'assistant' || message.role === 'tool') && !message.usage) {
      message.usage = this.pendingUsage;
      this.pendingUsage = undefined;
    }
    this.messages.push(message);
  }

  // Usage for the reply that is still being gathered: the next one pushed.
  usageForNextReply(usage: MessageUsage | undefined): void {
    if (usage) this.pendingUsage = usage;
  }

  // Token usage goes with the newest reply of the current turn at or after
  // `since` (an assistant message, else a tool call); with none yet, with the
  // next reply. A response id already counted is not counted again; its
  // later, grown figures replace the first.
  noteUsage(usage: MessageUsage | undefined, responseId?: string, since = 0): void {
    if (!usage) return;
    if (responseId !== undefined) {
      const counted = this.countedResponses.get(responseId);
      if (counted) {
        takeGrownFigures(counted, usage);
        return;
      }
      this.countedResponses.set(responseId, usage);
    }
    let toolCall: SessionMessage | undefined;
    for (let i = this.messages.length - 1; i >= since; i--) {
      const message = this.messages[i];
      if (message.role === 'user') break;
      if (message.usage) continue;
      if (message.role === 'assistant') {
        message.usage = usage;
        return;
      }
      if (message.role === 'tool' && message.toolInput !== undefined && toolCall === undefined) toolCall = message;
    }
    if (toolCall) toolCall.usage = usage;
    else this.pendingUsage = usage;
  }

  // The first working directory given wins.
  takeCwd(value: unknown): void {
    if (this.cwd.length === 0 && typeof value === 'string') this.cwd = value;
  }

  // The first non-empty session id the agent's records give wins.
  takeAgentSessionId(value: unknown): void {
    if (this.agentSessionId.length === 0 && typeof value === 'string') this.agentSessionId = value;
  }

  // The images of content that belongs to the next message.
  collect(content: unknown): CollectedImages {
    return this.images.collectContent(content, this.nextId());
  }

  // Falls back on the plain {role, content} shape.
  pushGeneric(record: JsonObject): void {
    const message = genericMessage(record, this.messages.length, this.images, this.nextId());
    if (!message) return;
    message.id = this.nextId();
    this.push(message);
  }

  addThinking(piece: string): void {
    this.pendingThinking = this.pendingThinking.length === 0 ? piece : `${this.pendingThinking}\n\n${piece}`;
  }

  // Takes the pending thinking for an assistant message and empties it.
  takeThinking(limit = THINKING_LIMIT): string | undefined {
    const thinking = this.pendingThinking;
    this.pendingThinking = '';
    return thinking.length > 0 ? cutUnits(thinking, limit) : undefined;
  }

  // Reasoning that no reply took becomes a message of its own.
  flushThinking(timestamp: string | undefined): void {
    if (!isBlank(this.pendingThinking)) this.pushAssistant('', timestamp);
  }

  // An assistant message that takes the pending thinking.
  pushAssistant(text: string, timestamp: string | undefined, images?: MessageImage[], codeText = text): void {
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

  pushUser(text: string, timestamp: string | undefined, images?: MessageImage[]): void {
    this.push(buildMessage({ id: this.nextId(), role: 'user', text, timestamp, images, codeBlocks: extractCodeBlocks(text) }));
  }

  // A note: a summary, an error, a record of what the agent did.
  pushNote(text: string, timestamp: string | undefined, kind?: MessageKind): void {
    this.push(buildMessage({ id: this.nextId(), role: 'system', text, timestamp, kind }));
  }

  // A tool message with its input and output cut to their limits; an empty
  // input is left out.
  pushTool(
    timestamp: string | undefined,
    name: string,
    input: string,
    output: string,
    images?: MessageImage[],
    outputLimit = TOOL_OUTPUT_LIMIT,
    failure?: ToolFailure,
  ): void {
    const toolInput = cutUnits(input, TOOL_INPUT_LIMIT);
    this.push(
      buildMessage({
        id: this.nextId(),
        role: 'tool',
        text: cutUnits(output, outputLimit),
        timestamp,
        toolName: name,
        toolInput: toolInput.length > 0 ? toolInput : undefined,
        images,
        failed: failure?.failed,
        exitCode: failure?.exitCode,
      }),
    );
  }

  result(filePath: string, skippedLines: number, extras: SessionExtras = {}): ParseResult {
    const session = assembleSession({
      ...extras,
      agentSessionId: this.agentSessionId,
      agent: this.agent,
      filePath,
      messages: this.messages,
      range: this.range,
      cwd: this.cwd,
    });
    return { session, warnings: [], skippedLines };
  }
}
