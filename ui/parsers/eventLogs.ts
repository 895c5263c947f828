// Parsers for agents that log a conversation as a stream of typed events:
// WorkBuddy and CodeBuddy (one parser), DeepSeek Harness and Kimi Code.
// Reasoning arrives ahead of the reply it belongs to, so it waits in a
// pending buffer that the next assistant message takes, or is flushed as a
// thinking-only message when a tool call comes first.

import { MessageRun } from '../model/messageRun';
import {
  argumentsText,
  contentText,
  cleanUserText,
  firstPresent,
  forEachJsonObject,
  isBlank,
  isObject,
  isSet,
  textOf,
  trimWs,
  type JsonObject,
} from '../model/rules';
import type { ParseOptions, ParseResult } from '../model/session';
import { kimiUsage } from './usage';

// ---------------------------------------------------------------------------
// WorkBuddy and CodeBuddy

function parseBuddy(agent: 'workbuddy' | 'codebuddy', text: string, filePath: string, options?: ParseOptions): ParseResult {
  const run = new MessageRun(agent, options?.media);
  let explicitTitle: string | undefined;
  const skipped = forEachJsonObject(text, (record) => {
    run.takeCwd(record.cwd);
    const ts = run.range.note(record.timestamp);
    switch (record.type) {
      case 'ai-title':
        if (typeof record.aiTitle === 'string' && !isBlank(record.aiTitle)) explicitTitle = trimWs(record.aiTitle);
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
  return run.result(filePath, skipped, { explicitTitle });
}

export function parseWorkBuddy(text: string, filePath: string, options?: ParseOptions): ParseResult {
  return parseBuddy('workbuddy', text, filePath, options);
}

export function parseCodeBuddy(text: string, filePath: string, options?: ParseOptions): ParseResult {
  return parseBuddy('codebuddy', text, filePath, options);
}

// ---------------------------------------------------------------------------
// DeepSeek Harness

function firstStamp(run: MessageRun, candidates: unknown[]): string | undefined {
  for (const candidate of candidates) {
    const stamp = run.range.note(candidate);
    if (stamp !== undefined) return stamp;
  }
  return undefined;
}

export function parseDsh(text: string, filePath: string, options?: ParseOptions): ParseResult {
  const run = new MessageRun('dsh', options?.media);
  let explicitTitle: string | undefined;
  let delegated = false;
  const skipped = forEachJsonObject(text, (record) => {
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
        if (typeof body.title === 'string' && !isBlank(body.title)) explicitTitle = trimWs(body.title);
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
  return run.result(filePath, skipped, { explicitTitle });
}

function dshAssistant(run: MessageRun, body: JsonObject, ts: string | undefined): void {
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
  const run = new MessageRun('kimi', options?.media);
  // Reply text gathered from events until something ends the reply.
  let pendingReply = '';
  // Tool-call id to tool name, for results that name no tool.
  const callNames = new Map<string, string>();
  let turnStart = 0;

  const flushReply = (ts: string | undefined): void => {
    if (isBlank(pendingReply) && isBlank(run.pendingThinking)) return;
    const reply = pendingReply;
    pendingReply = '';
    run.pushAssistant(trimWs(reply), ts, [], reply);
  };

  const skipped = forEachJsonObject(text, (record) => {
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
        turnStart = run.count;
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
      case 'usage.record': {
        // A step's usage is logged after its reply's pieces: it belongs to
        // the reply still being gathered, else to the turn's newest reply.
        const usage = kimiUsage(record.usage, record.model);
        if (!isBlank(pendingReply) || !isBlank(run.pendingThinking)) run.usageForNextReply(usage);
        else run.noteUsage(usage, undefined, turnStart);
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
