// Parsers for agents whose JSON lines are (or wrap) one message each, with a
// role and a content: Cursor transcripts, OpenClaw sessions and the
// Antigravity logs under the Gemini folder. None of them knows an explicit
// title, so the title is always derived.

import { ImageCollector } from '../model/images';
import {
  TimestampRange,
  assembleSession,
  buildMessage,
  compactJson,
  contentText,
  cutUnits,
  extractCodeBlocks,
  firstPresent,
  forEachJsonLine,
  genericMessage,
  isObject,
  isSet,
  type JsonObject,
} from '../model/rules';
import {
  TOOL_INPUT_LIMIT,
  type AgentId,
  type MessageRole,
  type ParseOptions,
  type ParseResult,
  type SessionMessage,
} from '../model/session';

// One run's state: messages numbered prefix-n, the timestamp range and the
// working directory (the first non-empty text wins).
class RoleRecordRun {
  readonly messages: SessionMessage[] = [];
  readonly range = new TimestampRange();
  readonly images: ImageCollector;
  cwd = '';
  private n = 0;

  constructor(
    readonly agent: AgentId,
    options: ParseOptions | undefined,
  ) {
    this.images = new ImageCollector(options?.media ?? 'none');
  }

  // The id (and image prefix) the next message will carry.
  nextId(): string {
    return `${this.agent}-${this.n}`;
  }

  push(message: SessionMessage): void {
    message.id = this.nextId();
    this.messages.push(message);
    this.n++;
  }

  takeCwd(value: unknown): void {
    if (this.cwd.length === 0 && typeof value === 'string') this.cwd = value;
  }

  // Falls back on the plain {role, content} shape.
  pushGeneric(record: JsonObject): void {
    const message = genericMessage(record, this.n, this.images, this.nextId());
    if (message) this.push(message);
  }

  finish(text: string, filePath: string, handle: (record: JsonObject) => void): ParseResult {
    const skippedLines = forEachJsonLine(text, (value) => {
      if (isObject(value)) handle(value);
    });
    const session = assembleSession({
      agent: this.agent,
      filePath,
      messages: this.messages,
      range: this.range,
      cwd: this.cwd,
    });
    return { session, warnings: [], skippedLines };
  }
}

const PLAIN_ROLES: ReadonlySet<string> = new Set(['user', 'assistant', 'tool', 'system']);

function lowerRole(value: unknown): string {
  return typeof value === 'string' ? value.toLowerCase() : '';
}

export function parseCursor(text: string, filePath: string, options?: ParseOptions): ParseResult {
  const run = new RoleRecordRun('cursor', options);
  return run.finish(text, filePath, (record) => {
    const timestamp = run.range.note(firstPresent(record, 'timestamp', 'createdAt', 'created_at'));
    if (run.cwd.length === 0) {
      run.takeCwd(record.cwd);
      run.takeCwd(record.workspacePath);
    }
    const message = isObject(record.message) ? record.message : record;
    const role = lowerRole(message.role);
    if (!PLAIN_ROLES.has(role)) {
      run.pushGeneric(record);
      return;
    }
    const content = firstPresent(message, 'content', 'text', 'message');
    const body = contentText(content);
    const toolName =
      typeof message.toolName === 'string' ? message.toolName : typeof message.tool === 'string' ? message.tool : undefined;
    const collected = run.images.collectContent(content, run.nextId());
    if (body.length === 0 && toolName === undefined && collected.found === 0) return;
    run.push(
      buildMessage({
        id: run.nextId(),
        role: role as MessageRole,
        text: body,
        timestamp,
        toolName,
        // A text input is written as JSON too, quotation marks and all.
        toolInput: isSet(message.toolInput) ? cutUnits(compactJson(message.toolInput), TOOL_INPUT_LIMIT) : undefined,
        images: collected.images,
        codeBlocks: extractCodeBlocks(body),
      }),
    );
  });
}

const OPENCLAW_ROLES: ReadonlyMap<string, MessageRole> = new Map<string, MessageRole>([
  ['user', 'user'],
  ['human', 'user'],
  ['assistant', 'assistant'],
  ['ai', 'assistant'],
  ['model', 'assistant'],
  ['tool', 'tool'],
  ['toolresult', 'tool'],
  ['system', 'system'],
]);

export function parseOpenClaw(text: string, filePath: string, options?: ParseOptions): ParseResult {
  const run = new RoleRecordRun('openclaw', options);
  return run.finish(text, filePath, (record) => {
    run.takeCwd(record.cwd);
    const timestamp = run.range.note(record.timestamp);
    if (record.type !== 'message') return;
    const message = isObject(record.message) ? record.message : record;
    const role = OPENCLAW_ROLES.get(lowerRole(message.role));
    if (!role) return;
    const content = firstPresent(message, 'content', 'text');
    const body = contentText(content);
    const collected = run.images.collectContent(content, run.nextId());
    if (body.length === 0 && collected.found === 0) return;
    run.push(
      buildMessage({
        id: run.nextId(),
        role,
        text: body,
        timestamp,
        images: collected.images,
        codeBlocks: extractCodeBlocks(body),
      }),
    );
  });
}

export function parseAntigravity(text: string, filePath: string, options?: ParseOptions): ParseResult {
  const run = new RoleRecordRun('antigravity', options);
  return run.finish(text, filePath, (record) => {
    const timestamp = run.range.note(firstPresent(record, 'timestamp', 'createdAt'));
    run.takeCwd(record.cwd);
    const parts = Array.isArray(record.parts) ? record.parts : undefined;

    // A parts record with text or images is one message; its function calls
    // are not recorded.
    if (typeof record.role === 'string' && parts) {
      const texts: string[] = [];
      for (const part of parts) {
        if (isObject(part) && typeof part.text === 'string' && part.text.length > 0) texts.push(part.text);
      }
      const body = texts.join('\n');
      const collected = run.images.collectContent(parts, run.nextId());
      if (body.length > 0 || collected.found > 0) {
        run.push(
          buildMessage({
            id: run.nextId(),
            role: record.role === 'user' ? 'user' : 'assistant',
            text: body,
            timestamp,
            images: collected.images,
            codeBlocks: extractCodeBlocks(body),
          }),
        );
        return;
      }
    }

    if (parts) {
      for (const part of parts) {
        if (!isObject(part) || !isSet(part.functionCall)) continue;
        const call = isObject(part.functionCall) ? part.functionCall : {};
        run.push(
          buildMessage({
            id: run.nextId(),
            role: 'tool',
            text: '',
            timestamp,
            toolName: typeof call.name === 'string' ? call.name : 'function_call',
            toolInput: cutUnits(compactJson(call.args ?? ''), TOOL_INPUT_LIMIT),
          }),
        );
      }
    }

    const wrapped = isObject(record.message) ? record.message : undefined;
    const content =
      wrapped !== undefined && wrapped.content !== undefined && wrapped.content !== null ? wrapped.content : record.content;
    const role = lowerRole(record.role);
    if (role === 'user' || role === 'assistant') {
      const body = contentText(content);
      const collected = run.images.collectContent(content, run.nextId());
      if (body.length > 0 || collected.found > 0) {
        run.push(
          buildMessage({
            id: run.nextId(),
            role,
            text: body,
            timestamp,
            images: collected.images,
            codeBlocks: extractCodeBlocks(body),
          }),
        );
        return;
      }
    }
    run.pushGeneric(record);
  });
}
