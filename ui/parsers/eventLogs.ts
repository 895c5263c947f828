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
  errorText,
  firstPresent,
  forEachJsonObject,
  isBlank,
  isObject,
  isPresent,
  isSet,
  sideFileObject,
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

// The first of the places a record may carry its time that gives one, tried
// in order without building a list per record.
function dshStamp(run: MessageRun, record: JsonObject, body: JsonObject): string | undefined {
  return (
    run.range.note(record.timestamp) ??
    run.range.note(body.timestamp) ??
    run.range.note(body.createdAt) ??
    run.range.note(record.createdAt) ??
    run.range.note(record.time) ??
    run.range.note(body.time)
  );
}

export function parseDsh(text: string, filePath: string, options?: ParseOptions): ParseResult {
  const run = new MessageRun('dsh', options?.media);
  let explicitTitle: string | undefined;
  let delegated = false;
  // Tool-call id to tool name, so results are named after their call.
  const callNames = new Map<string, string>();
  // The failure the current turn's attempt noted, which its end repeats.
  let turnFailure: string | undefined;
  const skipped = forEachJsonObject(text, (record) => {
    const body = isObject(record.data) ? record.data : record;
    const ts = dshStamp(run, record, body);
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
        dshAssistant(run, callNames, body, ts);
        return;
      case 'tool/result':
      case 'tool_result':
      case 'tool/ptc-result':
      case 'tool/code-result': {
        run.flushThinking(ts);
        const message = isObject(body.message) ? body.message : body;
        let content = firstPresent(message, 'content');
        if (content === undefined) content = firstPresent(body, 'content');
        let output = contentText(content);
        if (output.length === 0 && typeof message.output === 'string') output = message.output;
        if (output.length === 0 && isPresent(firstPresent(message, 'error'))) output = errorText(message.error);
        const { images } = run.collect(content);
        // Results are named after their call.
        const callId = dshCallId(message) ?? dshCallId(body) ?? (isObject(message.source) ? dshCallId(message.source) : undefined);
        const known = callId !== undefined ? callNames.get(callId) : undefined;
        const name = textOf(message.toolName) ?? textOf(body.toolName) ?? known ?? 'tool';
        run.pushTool(ts, name, '', output, images);
        return;
      }
      case 'tool/ptc-dispatch':
      case 'tool/code-dispatch': {
        // Calls the harness dispatched itself (programmatic tool calls, code
        // it ran) rather than the model's tool-call parts.
        run.flushThinking(ts);
        const name = textOf(body.toolName) ?? textOf(body.name) ?? (record.type === 'tool/code-dispatch' ? 'code' : 'ptc');
        const callId = dshCallId(body) ?? textOf(body.subCallId);
        if (callId !== undefined) callNames.set(callId, name);
        // Newer logs carry the call's result in the same record.
        const content = firstPresent(body, 'content');
        const { images } = run.collect(content);
        run.pushTool(ts, name, argumentsText(firstPresent(body, 'input', 'args', 'arguments', 'code')), contentText(content), images);
        if (body.isError === true) run.messages[run.messages.length - 1].failed = true;
        return;
      }
      case 'assistant/attempt': {
        // An attempt that ended in an error says why in its finish chunk.
        const why = dshAttemptFailure(body);
        if (why !== undefined) {
          run.pushNote(why, ts);
          turnFailure = why;
        }
        return;
      }
      case 'turn/end': {
        const reason = isObject(body.reason) ? body.reason : undefined;
        const why = reason?.kind === 'error' ? trimWs(errorText(firstPresent(reason, 'error', 'failure', 'message'))) : '';
        // The turn repeats its attempt's failure: it is shown once.
        if (why.length > 0 && why !== turnFailure) run.pushNote(why, ts);
        turnFailure = undefined;
        return;
      }
      case 'reasoning-chunks':
      case 'assistant/reasoning-chunks': {
        // Streamed pieces of the reasoning behind the next reply.
        const chunks = Array.isArray(body.chunks) ? body.chunks : Array.isArray(body.texts) ? body.texts : [firstPresent(body, 'text', 'content')];
        let thought = '';
        for (const chunk of chunks) thought += typeof chunk === 'string' ? chunk : contentText(chunk);
        if (!isBlank(thought)) run.addThinking(thought);
        return;
      }
      case 'turn/failed':
      case 'turn/error':
      case 'error': {
        const note = trimWs(errorText(firstPresent(body, 'error', 'message', 'reason')));
        if (note.length > 0) run.pushNote(note, ts);
        return;
      }
      default:
        return;
    }
  });
  if (delegated) return { session: null, warnings: [], skippedLines: skipped };
  return run.result(filePath, skipped, { explicitTitle });
}

// The message of an attempt's finish chunk whose reason is an error.
function dshAttemptFailure(body: JsonObject): string | undefined {
  const attempt = isObject(body.attempt) ? body.attempt : body;
  const stream = firstPresent(attempt, 'stream', 'chunks');
  if (!Array.isArray(stream)) return undefined;
  for (const chunk of stream) {
    if (!isObject(chunk) || chunk.type !== 'finish' || !isObject(chunk.reason) || chunk.reason.kind !== 'error') continue;
    const why = trimWs(errorText(firstPresent(chunk.reason, 'failure', 'error', 'message')));
    if (why.length > 0) return why;
  }
  return undefined;
}

function dshCallId(body: JsonObject): string | undefined {
  return textOf(firstPresent(body, 'toolCallId', 'callId', 'tool_call_id'));
}

function dshAssistant(run: MessageRun, callNames: Map<string, string>, body: JsonObject, ts: string | undefined): void {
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
        const callId = dshCallId(part);
        if (callId !== undefined) callNames.set(callId, name);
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

// What Kimi Code keeps in state.json beside a session's wire log.
export function kimiState(text: string | undefined): { title?: string; cwd?: string } {
  const value = sideFileObject(text);
  if (!value) return {};
  // Older sessions keep a title the user gave as custom_title.
  const title = textOf(value.title) ?? textOf(value.custom_title);
  const cwd = textOf(firstPresent(value, 'workDir', 'work_dir', 'cwd'));
  return {
    title: title !== undefined && !isBlank(title) ? trimWs(title) : undefined,
    cwd: cwd !== undefined && !isBlank(cwd) ? cwd : undefined,
  };
}

// The older wire logs (~/.kimi/sessions) wrap each event as
// {timestamp, message: {type, payload}} with the protocol's own names; they
// are read as the newer records that say the same.
function legacyKimiRecord(record: JsonObject): JsonObject | undefined {
  const message = record.message;
  if (record.type !== undefined || !isObject(message) || typeof message.type !== 'string') return undefined;
  const payload = isObject(message.payload) ? message.payload : {};
  const timestamp = record.timestamp;
  switch (message.type) {
    case 'TurnBegin':
      return { type: 'turn.prompt', timestamp, input: firstPresent(payload, 'user_input', 'input') };
    case 'ContentPart':
      return { type: 'context.append_loop_event', timestamp, event: { type: 'content.part', part: payload } };
    case 'ToolCall': {
      const call = isObject(payload.function) ? payload.function : payload;
      return {
        type: 'context.append_loop_event',
        timestamp,
        event: { type: 'tool.call', toolCallId: payload.id, name: call.name, args: call.arguments },
      };
    }
    case 'ToolResult': {
      const result = isObject(payload.return_value) ? payload.return_value : payload;
      let output = firstPresent(result, 'output', 'message');
      if (typeof output === 'string' && output.length === 0 && typeof result.message === 'string') output = result.message;
      return {
        type: 'context.append_loop_event',
        timestamp,
        event: { type: 'tool.result', toolCallId: payload.tool_call_id, result: { output } },
      };
    }
    default:
      return undefined;
  }
}

// Kimi Code's older context.jsonl: the model's context as OpenAI-style role
// records (user, assistant with think/text parts and tool_calls, tool), with
// the agent's own bookkeeping under roles that begin with "_". It has no
// times: each prompt takes its turn's time from the wire log's marks.
function readKimiContext(run: MessageRun, text: string, turnTimes: readonly (string | undefined)[]): void {
  const callNames = new Map<string, string>();
  let turn = -1;
  let ts: string | undefined;
  forEachJsonObject(text, (record) => {
    switch (record.role) {
      case 'user': {
        turn++;
        ts = turnTimes[turn] ?? ts;
        const content = record.content;
        const userText = cleanUserText(contentText(content));
        const { images, found } = run.collect(content);
        run.pendingThinking = '';
        if (userText.length > 0 || found > 0) run.pushUser(userText, ts, images);
        return;
      }
      case 'assistant': {
        let reply = '';
        if (Array.isArray(record.content)) {
          for (const part of record.content) {
            if (!isObject(part)) continue;
            if (part.type === 'think' || part.type === 'thinking') {
              const thought = textOf(part.think) ?? textOf(part.thinking) ?? '';
              if (!isBlank(thought)) run.addThinking(thought);
            } else if (typeof part.text === 'string') {
              reply += part.text;
            }
          }
        } else {
          reply = contentText(record.content);
        }
        if (!isBlank(reply) || !isBlank(run.pendingThinking)) run.pushAssistant(trimWs(reply), ts, [], reply);
        if (!Array.isArray(record.tool_calls)) return;
        for (const call of record.tool_calls) {
          if (!isObject(call)) continue;
          const fn = isObject(call.function) ? call.function : call;
          const name = textOf(fn.name) ?? 'tool';
          const callId = textOf(call.id);
          if (callId !== undefined) callNames.set(callId, name);
          run.pushTool(ts, name, argumentsText(fn.arguments), '');
        }
        return;
      }
      case 'tool': {
        const callId = textOf(record.tool_call_id);
        const name = textOf(record.name) ?? (callId !== undefined ? callNames.get(callId) : undefined) ?? 'tool';
        run.pushTool(ts, name, '', contentText(record.content));
        return;
      }
      default:
        return;
    }
  });
}

// Kimi names a session by its folder: the one holding wire.jsonl, or in the
// newer layout the one holding agents/main/.
function kimiSessionFolder(filePath: string): string | undefined {
  const pieces = filePath.split('/');
  pieces.pop();
  if (pieces.length >= 2 && pieces[pieces.length - 2] === 'agents') pieces.length -= 2;
  const folder = pieces[pieces.length - 1];
  return folder !== undefined && folder.length > 0 ? folder : undefined;
}

export function parseKimi(text: string, filePath: string, options?: ParseOptions): ParseResult {
  const run = new MessageRun('kimi', options?.media);
  run.takeAgentSessionId(kimiSessionFolder(filePath));
  // Reply text gathered from events until something ends the reply, and the
  // time of the event that began it, which the reply is stamped with.
  let pendingReply = '';
  let pendingSince: string | undefined;
  // Tool-call id to tool name, for results that name no tool.
  const callNames = new Map<string, string>();
  let turnStart = 0;
  // When each turn began, for the conversation kept beside a log of marks.
  const turnTimes: (string | undefined)[] = [];

  const flushReply = (ts: string | undefined): void => {
    const since = pendingSince;
    pendingSince = undefined;
    if (isBlank(pendingReply) && isBlank(run.pendingThinking)) return;
    const reply = pendingReply;
    pendingReply = '';
    run.pushAssistant(trimWs(reply), since ?? ts, [], reply);
  };
  const gathering = (ts: string | undefined): void => {
    if (pendingSince === undefined) pendingSince = ts;
  };

  const skipped = forEachJsonObject(text, (raw) => {
    const record = legacyKimiRecord(raw) ?? raw;
    let ts = run.range.note(record.time);
    if (ts === undefined) ts = run.range.note(record.timestamp);
    switch (record.type) {
      case 'config.update':
        run.takeCwd(record.cwd);
        return;
      case 'turn.prompt':
      case 'turn.steer': {
        if (record.type === 'turn.prompt') turnTimes.push(ts);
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
        if (!isBlank(piece)) {
          gathering(ts);
          pendingReply = pendingReply.length === 0 ? piece : `${pendingReply}\n\n${piece}`;
        }
        const reasoning = firstPresent(message, 'reasoning', 'thinking');
        if (isSet(reasoning)) {
          const thought = contentText(reasoning);
          if (thought.length > 0) {
            gathering(ts);
            run.addThinking(thought);
          }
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
        gathering(ts);
        if (part.type === 'thinking' || part.type === 'reasoning' || part.type === 'think') run.addThinking(piece);
        // Pieces of one streamed reply join without a separator.
        else pendingReply += piece;
        return;
      }
      case 'tool.call': {
        const named = textOf(event.name);
        const args = firstPresent(event, 'args', 'arguments', 'input');
        const input = isPresent(args) ? argumentsText(args) : '';
        // A call that names nothing and asks nothing is not shown.
        if (named === undefined && input.length === 0) return;
        flushReply(ts);
        const name = named ?? 'tool';
        const callId = textOf(event.toolCallId) ?? textOf(event.id);
        if (callId !== undefined) callNames.set(callId, name);
        run.pushTool(ts, name, input, '');
        return;
      }
      case 'tool.result': {
        // A result between reply pieces does not split the reply.
        const result = isObject(event.result) ? event.result : event;
        let output = firstPresent(result, 'output', 'content');
        if (output === undefined) output = firstPresent(event, 'result');
        // Results that name no tool are named after their call.
        const callId = textOf(event.toolCallId) ?? textOf(event.id);
        const known = textOf(event.name) ?? (callId !== undefined ? callNames.get(callId) : undefined);
        const shown = contentText(output);
        if (known === undefined && shown.length === 0) return;
        run.pushTool(ts, known ?? 'tool', '', shown);
        return;
      }
      default:
        return;
    }
  });
  flushReply(run.range.last);
  // A log of nothing but turn marks: the conversation is the one kept beside it.
  if (run.count === 0 && options?.contextText !== undefined) readKimiContext(run, options.contextText, turnTimes);
  // The session's own record of its title and folder wins over what the log
  // shows.
  const state = kimiState(options?.sidecarText);
  if (state.cwd !== undefined) run.cwd = state.cwd;
  return run.result(filePath, skipped, { explicitTitle: state.title });
}
