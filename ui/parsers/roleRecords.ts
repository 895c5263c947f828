// Parsers for agents whose JSON lines are (or wrap) one message each, with a
// role and a content: Cursor transcripts, OpenClaw sessions and the
// Antigravity logs under the Gemini folder (older role records and the typed
// step transcripts). Tool calls inside a record's content become tool
// messages ahead of the record's text. None of them knows an explicit title,
// so the title is always derived.

import { MessageRun } from '../model/messageRun';
import {
  GENERIC_ROLES,
  argumentsText,
  buildMessage,
  compactJson,
  contentText,
  cleanUserText,
  cutUnits,
  decodedJsonText,
  extractCodeBlocks,
  firstPresent,
  forEachJsonObject,
  isBlank,
  isObject,
  isSet,
  textOf,
  trimWs,
  type JsonObject,
  withoutUserQueryTags,
} from '../model/rules';
import { replaceElements, replaceTags, type ElementSyntax } from '../model/elements';
import { THINKING_LIMIT, TOOL_INPUT_LIMIT, type MessageRole, type ParseOptions, type ParseResult } from '../model/session';
import { BlockReader, type BlockDialect, type BlockKind } from './contentBlocks';

const PLAIN_ROLES: ReadonlySet<string> = new Set(['user', 'assistant', 'tool', 'system']);

function lowerRole(value: unknown): string {
  return typeof value === 'string' ? value.toLowerCase() : '';
}

// Content block kinds of a transcript, with the spellings that drift between
// versions ("tool-result", "tool_call") read as the same kind.
function cursorBlockKind(type: unknown): BlockKind | undefined {
  // The spellings transcripts use today, without making a lower-case copy.
  switch (type) {
    case 'text':
      return undefined;
    case 'tool_use':
    case 'tool_call':
      return 'call';
    case 'tool_result':
      return 'result';
    case 'thinking':
      return 'thinking';
  }
  if (typeof type !== 'string') return undefined;
  switch (type.toLowerCase().replace(/-/g, '_')) {
    case 'tool_use':
    case 'tool_call':
      return 'call';
    case 'tool_result':
      return 'result';
    case 'thinking':
      return 'thinking';
    default:
      return undefined;
  }
}

// Transcripts' tool and thinking blocks in their drifting spellings; every
// other block is part of the record's text. Tool results are kept whole.
const CURSOR_BLOCKS: BlockDialect = {
  kindOf: cursorBlockKind,
  text: (others) => contentText(others),
  thought: (block) => textOf(block.thinking) ?? textOf(block.text),
  lastThoughtOnly: false,
  call: (block) => ({ id: block.id, name: textOf(block.name) ?? 'tool', input: compactJson(firstPresent(block, 'input', 'arguments')) }),
  result(block, callNames) {
    const known = typeof block.tool_use_id === 'string' ? callNames.get(block.tool_use_id) : undefined;
    return { name: textOf(block.name) ?? textOf(block.toolName) ?? known ?? 'tool result', content: block.content };
  },
  resultText: contentText,
  resultLimit: Infinity,
};

export function parseCursor(text: string, filePath: string, options?: ParseOptions): ParseResult {
  const run = new MessageRun('cursor', options?.media);
  const reader = new BlockReader(run, { dialect: CURSOR_BLOCKS });
  const skipped = forEachJsonObject(text, (record) => {
    // The first present of the three (a line of a long transcript is read
    // here without building an argument list).
    const timestamp = run.range.note(record.timestamp ?? record.createdAt ?? record.created_at);
    if (run.cwd.length === 0) {
      run.takeCwd(record.cwd);
      run.takeCwd(record.workspacePath);
    }
    const message = isObject(record.message) ? record.message : record;
    // Transcripts put the role beside the message object rather than in it.
    const role = lowerRole(typeof message.role === 'string' ? message.role : record.role);
    if (!PLAIN_ROLES.has(role)) {
      run.pushGeneric(record);
      return;
    }
    const content = message.content ?? message.text ?? message.message;
    // Tool blocks become messages of their own, ahead of the record's text;
    // thinking blocks become its thinking; the rest is its text.
    let body = Array.isArray(content) ? reader.readBlocks(role as MessageRole, content, timestamp) : contentText(content);
    const thinking = run.takeThinking();
    // The request's wrapper is no part of what the user typed.
    if (role === 'user' && body.includes('<user_query')) body = trimWs(withoutUserQueryTags(body, ''));
    const toolName = textOf(message.toolName) ?? textOf(message.tool);
    const collected = run.collect(content);
    if (body.length === 0 && toolName === undefined && thinking === undefined && collected.found === 0) return;
    run.push(
      buildMessage({
        id: run.nextId(),
        role: role as MessageRole,
        text: body,
        timestamp,
        toolName,
        // A text input is written as JSON too, quotation marks and all.
        toolInput: isSet(message.toolInput) ? cutUnits(compactJson(message.toolInput), TOOL_INPUT_LIMIT) : undefined,
        thinking,
        images: collected.images,
        codeBlocks: extractCodeBlocks(body),
      }),
    );
  });
  // A working directory the transcript records names the project; else the
  // project folder the transcript lives in does.
  return run.result(filePath, skipped, run.cwd.length > 0 ? {} : { project: cursorProjectFromPath(filePath) });
}

const CURSOR_PROJECTS = '/.cursor/projects/';

// Cursor names a project's folder after its path with every run of other
// characters than letters and digits as a hyphen ("home-kenji-src-game" for
// /home/kenji/src/game). The part that spells the home, which holds the
// agent's folder, is dropped; a folder named otherwise is taken whole.
export function cursorProjectFromPath(filePath: string): string {
  const path = filePath.includes('\\') ? filePath.replace(/\\/g, '/') : filePath;
  const at = path.lastIndexOf(CURSOR_PROJECTS);
  if (at < 0) return '';
  const start = at + CURSOR_PROJECTS.length;
  const end = path.indexOf('/', start);
  const slug = end < 0 ? path.slice(start) : path.slice(start, end);
  const home = path.slice(0, at).replace(/[^A-Za-z0-9]+/g, '-').replace(/^-+|-+$/g, '');
  if (home.length > 0 && slug.length > home.length + 1 && slug.startsWith(`${home}-`)) return slug.slice(home.length + 1);
  return slug;
}

// OpenClaw also logs tool results under a role of their own.
const OPENCLAW_ROLES: ReadonlyMap<string, MessageRole> = new Map<string, MessageRole>([
  ...GENERIC_ROLES,
  ['toolresult', 'tool'],
]);

function isOpenClawCall(block: unknown): block is JsonObject {
  return isObject(block) && typeof block.type === 'string' && block.type.toLowerCase() === 'toolcall';
}

export function parseOpenClaw(text: string, filePath: string, options?: ParseOptions): ParseResult {
  const run = new MessageRun('openclaw', options?.media);
  // Tool-call id to tool name, for results that do not name their tool.
  const callNames = new Map<string, string>();
  const skipped = forEachJsonObject(text, (record) => {
    run.takeCwd(record.cwd);
    const timestamp = run.range.note(record.timestamp);
    if (record.type !== 'message') return;
    const message = isObject(record.message) ? record.message : record;
    const role = OPENCLAW_ROLES.get(lowerRole(message.role));
    if (!role) return;
    const content = firstPresent(message, 'content', 'text');
    let visible = content;
    if (role === 'assistant' && Array.isArray(content) && content.some(isOpenClawCall)) {
      // The calls stand before the reply's text, in block order.
      visible = content.filter((block) => !isOpenClawCall(block));
      for (const block of content) {
        if (!isOpenClawCall(block)) continue;
        const name = textOf(block.name) ?? 'tool';
        if (typeof block.id === 'string') callNames.set(block.id, name);
        run.pushTool(timestamp, name, argumentsText(firstPresent(block, 'arguments', 'input')), '');
      }
    }
    const body = contentText(visible);
    const collected = run.collect(content);
    if (body.length === 0 && collected.found === 0) return;
    const toolName =
      role === 'tool'
        ? (textOf(message.toolName) ??
          textOf(record.toolName) ??
          (typeof message.toolCallId === 'string' ? callNames.get(message.toolCallId) : undefined))
        : undefined;
    run.push(
      buildMessage({
        id: run.nextId(),
        role,
        text: body,
        timestamp,
        toolName,
        images: collected.images,
        codeBlocks: extractCodeBlocks(body),
      }),
    );
  });
  return run.result(filePath, skipped);
}

export function parseAntigravity(text: string, filePath: string, options?: ParseOptions): ParseResult {
  const run = new MessageRun('antigravity', options?.media);
  const calls: AntigravityCalls = { names: [], ids: [], answered: 0 };
  const skipped = forEachJsonObject(text, (record) => {
    if (isAntigravityStep(record)) {
      antigravityStep(run, record, calls);
      return;
    }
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
      const collected = run.collect(parts);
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
        run.pushTool(timestamp, textOf(call.name) ?? 'function_call', compactJson(call.args ?? ''), '');
      }
    }

    const wrapped = isObject(record.message) ? record.message : undefined;
    const content =
      wrapped !== undefined && wrapped.content !== undefined && wrapped.content !== null ? wrapped.content : record.content;
    const role = lowerRole(record.role);
    if (role === 'user' || role === 'assistant') {
      const body = contentText(content);
      const collected = run.collect(content);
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
  return run.result(filePath, skipped);
}

// ---------------------------------------------------------------------------
// Antigravity step transcripts: one typed step per line, by the user, the
// model (its planner turns and the tools it ran) or the system.

type AntigravityStep = JsonObject & { source: string; type: string };

function isAntigravityStep(record: JsonObject): record is AntigravityStep {
  return typeof record.source === 'string' && typeof record.type === 'string' && typeof record.role !== 'string';
}

// The start of a request tag, which goes on to the first ">".
const USER_REQUEST_TAG = /<\/?USER_REQUEST\b/gi;
// The elements the agent writes around the request (metadata, settings the
// user changed): upper-case names, as the request's own. An opening tag ends
// before the next "<", so no attempt reads past it.
const UPPER_NAME = '[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)*';
const RIDING_ELEMENT: ElementSyntax = {
  opening: new RegExp(`<(${UPPER_NAME})\\b[^<>]*>`, 'g'),
  attributes: false,
  closing: new RegExp(`<\\/(${UPPER_NAME})>`, 'g'),
  name: (match) => (match[1] === 'USER_REQUEST' ? undefined : match[1]),
};

// Every upper-case element but the request, from its opening tag to the
// first closing tag of its name, replaced by a space; one without a closing
// tag stays.
function withoutRidingElements(text: string): string {
  return replaceElements(text, RIDING_ELEMENT, () => ' ');
}

// What the user typed: the request without its wrapper and without the
// elements that ride along with it.
export function antigravityUserText(text: string): string {
  if (!text.includes('<')) return cleanUserText(text);
  return cleanUserText(replaceTags(withoutRidingElements(text), USER_REQUEST_TAG, ' '));
}

// Arguments whose values are JSON-encoded texts ("\"ls -la\"") shown with
// those values decoded once.
function antigravityArguments(args: unknown): string {
  if (!isObject(args)) return argumentsText(args);
  let decoded: JsonObject | undefined;
  for (const key in args) {
    const value = args[key];
    const plain = decodedJsonText(value);
    if (plain === value && decoded === undefined) continue;
    // Copied from the first decoded value on, in the arguments' own order;
    // without a prototype, so a member named "__proto__" stays a member.
    if (decoded === undefined) {
      decoded = Object.create(null) as JsonObject;
      for (const earlier in args) {
        if (earlier === key) break;
        decoded[earlier] = args[earlier];
      }
    }
    decoded[key] = plain;
  }
  return compactJson(decoded ?? args);
}

// The calls of the latest planner turn, which the tool steps after it answer
// in order (or by id, where both carry one).
interface AntigravityCalls {
  names: string[];
  ids: (string | undefined)[];
  answered: number;
}

function callAnswered(calls: AntigravityCalls, step: AntigravityStep): string | undefined {
  const id = textOf(step.tool_call_id ?? step.toolCallId);
  if (id !== undefined) {
    const at = calls.ids.indexOf(id);
    if (at >= 0) return calls.names[at];
  }
  return calls.answered < calls.names.length ? calls.names[calls.answered++] : undefined;
}

function antigravityStep(run: MessageRun, step: AntigravityStep, calls: AntigravityCalls): void {
  const timestamp = run.range.note(firstPresent(step, 'created_at', 'timestamp', 'createdAt'));
  run.takeCwd(step.cwd);
  const source = step.source.toUpperCase();
  const type = step.type.toUpperCase();
  // System steps (history, checkpoints, injected notes) are not the
  // conversation.
  if (source === 'SYSTEM') return;
  const content = firstPresent(step, 'content', 'text');

  if (source === 'USER_EXPLICIT' || (type === 'USER_INPUT' && source !== 'MODEL')) {
    // Steps after a new request answer no earlier call.
    calls.answered = calls.names.length;
    const body = antigravityUserText(contentText(content));
    if (body.length > 0) run.pushUser(body, timestamp);
    return;
  }
  if (source !== 'MODEL') return;

  if (type === 'PLANNER_RESPONSE') {
    // The planner's reasoning and reply come first, then the calls it made.
    const body = trimWs(contentText(content));
    const thought = typeof step.thinking === 'string' && !isBlank(step.thinking) ? cutUnits(step.thinking, THINKING_LIMIT) : undefined;
    if (body.length > 0 || thought !== undefined) {
      run.push(
        buildMessage({ id: run.nextId(), role: 'assistant', text: body, timestamp, thinking: thought, codeBlocks: extractCodeBlocks(body) }),
      );
    }
    const stepCalls = Array.isArray(step.tool_calls) ? step.tool_calls : [];
    calls.names = [];
    calls.ids = [];
    calls.answered = 0;
    for (const call of stepCalls) {
      if (!isObject(call)) continue;
      const name = textOf(call.name) ?? 'tool';
      calls.names.push(name);
      calls.ids.push(textOf(call.id));
      run.pushTool(timestamp, name, antigravityArguments(firstPresent(call, 'args', 'arguments', 'input')), '');
    }
    return;
  }

  // Every other model step is a tool that ran; its content is the output. A
  // generic step is named after the call it answers.
  const output = typeof content === 'string' ? content : contentText(content);
  const answered = callAnswered(calls, step);
  const name = type === 'GENERIC' && answered !== undefined ? answered : step.type.toLowerCase();
  run.pushTool(timestamp, name, '', output);
}
