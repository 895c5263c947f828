// Parsers for sessions that arrive as whole documents: Gemini CLI chats (one
// JSON file, or JSON lines that set and extend a message list), and the
// documents the native readers build from the Copilot CLI and OpenCode
// databases (Copilot CLI event logs are handed to their own parser).

import { ImageCollector } from '../model/images';
import { MessageRun } from '../model/messageRun';
import { isCopilotEventLogPath, parseCopilotEvents } from './copilotEvents';
import {
  TimestampRange,
  argumentsText,
  assembleSession,
  buildMessage,
  compactJson,
  contentText,
  cutUnits,
  errorText,
  exitCodeInText,
  extractCodeBlocks,
  firstPresent,
  forEachJsonLine,
  isBlank,
  isObject,
  isPresent,
  normalizeTimestamp,
  textOf,
  toolFailure,
  trimWs,
  type JsonObject,
  type ToolFailure,
} from '../model/rules';
import {
  THINKING_LIMIT,
  TOOL_INPUT_LIMIT,
  TOOL_OUTPUT_LIMIT,
  emptyParseResult,
  type MessageRole,
  type ParseOptions,
  type ParseResult,
  type SessionMessage,
} from '../model/session';
import { geminiUsage, openCodeUsage } from './usage';

function parseJson(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

function objectsOf(list: unknown[]): JsonObject[] {
  return list.filter(isObject);
}

// ---------------------------------------------------------------------------
// Gemini CLI

function isMessagesSet(value: JsonObject): value is JsonObject & { value: unknown[] } {
  return value.type === '$set' && value.key === 'messages' && Array.isArray(value.value);
}

// The message records of a chat file, whichever of its two forms it has.
// The chat's own session id, where its document or first line names it.
export interface GeminiHeader {
  sessionId?: unknown;
}

export function geminiRecords(text: string, header: GeminiHeader = {}): JsonObject[] {
  const trimmed = trimWs(text);
  if (trimmed.length === 0) return [];
  if (trimmed.startsWith('{') && !trimmed.includes('\n{')) {
    const whole = parseJson(trimmed);
    if (whole.ok) {
      const document = whole.value;
      if (!isObject(document)) return [];
      header.sessionId = document.sessionId;
      if (isMessagesSet(document)) return objectsOf(document.value);
      return Array.isArray(document.messages) ? objectsOf(document.messages) : [];
    }
  }
  let records: JsonObject[] = [];
  forEachJsonLine(trimmed, (value) => {
    if (!isObject(value)) return;
    if (header.sessionId === undefined && typeof value.sessionId === 'string') header.sessionId = value.sessionId;
    if (isMessagesSet(value)) records = objectsOf(value.value);
    else if (value.type === '$push' && Array.isArray(value.value)) {
      // One at a time: spreading a long list would overflow the call stack.
      for (const record of objectsOf(value.value)) records.push(record);
    }
    else if (Array.isArray(value.messages)) records = objectsOf(value.messages);
    else if (typeof value.type === 'string' && ('content' in value || 'timestamp' in value)) records.push(value);
  });
  return records;
}

const GEMINI_ROLES: ReadonlyMap<string, MessageRole> = new Map<string, MessageRole>([
  ['user', 'user'],
  ['gemini', 'assistant'], // the role, not an agent id
  ['model', 'assistant'],
  ['assistant', 'assistant'],
  ['system', 'system'],
  ['error', 'system'],
  // Notes the CLI showed, such as "Request cancelled.".
  ['info', 'system'],
]);

// The project folder holds "chats", which holds the file: the third piece
// from the end of the path.
export function geminiProject(filePath: string): string {
  const pieces = filePath.split(/[/\\]+/).filter((piece) => piece.length > 0);
  if (pieces.length >= 3) return pieces[pieces.length - 3];
  if (pieces.length > 0) return pieces[0];
  return 'Gemini CLI';
}

// The model's thoughts, each its subject and description, as one thinking
// text; undefined when they hold no text.
export function geminiThinking(thoughts: unknown): string | undefined {
  if (!Array.isArray(thoughts)) return undefined;
  const pieces: string[] = [];
  for (const thought of thoughts) {
    const lines: string[] = [];
    if (typeof thought === 'string') lines.push(trimWs(thought));
    else if (isObject(thought)) {
      if (typeof thought.subject === 'string') lines.push(trimWs(thought.subject));
      if (typeof thought.description === 'string') lines.push(trimWs(thought.description));
    }
    const piece = lines.filter((line) => line.length > 0).join('\n');
    if (piece.length > 0) pieces.push(piece);
  }
  return pieces.length > 0 ? cutUnits(pieces.join('\n\n'), THINKING_LIMIT) : undefined;
}

// The texts a call's function responses carry: their outputs, else their
// errors.
function geminiResponseTexts(result: unknown): string[] {
  const texts: string[] = [];
  for (const item of Array.isArray(result) ? result : [result]) {
    const response = isObject(item) && isObject(item.functionResponse) ? item.functionResponse.response : undefined;
    if (!isObject(response)) continue;
    if (typeof response.output === 'string') texts.push(response.output);
    else if (isPresent(response.error)) texts.push(errorText(response.error));
  }
  return texts;
}

// The shell tool writes its output between lines of its own (Command:,
// Directory:, Exit Code:, Signal:…), which the text the CLI showed leaves
// out; they say how the command ended, so they are kept.
const SHELL_REPORT_LINE = /^Exit Code: /m;

// What a tool call gave back: a shell's whole report, else the text the CLI
// showed when it holds any, else the texts of its function responses, else
// the result as compact JSON.
export function geminiToolOutput(call: JsonObject): string {
  const result = call.result;
  const responses = isPresent(result) ? geminiResponseTexts(result) : [];
  const joined = responses.join('\n');
  if (SHELL_REPORT_LINE.test(joined)) return joined;
  if (typeof call.resultDisplay === 'string' && !isBlank(call.resultDisplay)) return call.resultDisplay;
  if (!isPresent(result)) return '';
  return responses.length > 0 ? joined : compactJson(result);
}

// A call the CLI marked as an error, or a shell whose report gives an exit
// code other than 0.
function geminiFailure(call: JsonObject, output: string): ToolFailure | undefined {
  const exitCode = SHELL_REPORT_LINE.test(output) ? exitCodeInText(output) : undefined;
  if (exitCode !== undefined && exitCode !== 0) return { failed: true, exitCode };
  return toolFailure(call);
}

export function parseGemini(text: string, filePath: string, options?: ParseOptions): ParseResult {
  const run = new MessageRun('gemini', options?.media);
  let conversational = false;
  const header: GeminiHeader = {};
  const records = geminiRecords(text, header);
  run.takeAgentSessionId(header.sessionId);
  for (const record of records) {
    const timestamp = run.range.note(record.timestamp);
    const role = typeof record.type === 'string' ? GEMINI_ROLES.get(record.type.toLowerCase()) : undefined;
    if (!role) continue;
    const content = firstPresent(record, 'content', 'parts');
    const body = trimWs(contentText(content));
    const thinking = role === 'assistant' ? geminiThinking(record.thoughts) : undefined;
    const collected = run.collect(content);
    const firstOfRecord = run.count;
    if (body.length > 0 || thinking !== undefined || collected.found > 0) {
      run.push(
        buildMessage({
          id: run.nextId(),
          role,
          text: body,
          timestamp,
          thinking,
          images: collected.images,
          codeBlocks: extractCodeBlocks(body),
        }),
      );
      if (role !== 'system') conversational = true;
    }
    // An info note carries no calls of its own.
    const calls = Array.isArray(record.toolCalls) && record.type !== 'info' ? record.toolCalls : [];
    for (const call of calls) {
      if (!isObject(call)) continue;
      const args = argumentsText(firstPresent(call, 'args', 'input', 'arguments'));
      const output = geminiToolOutput(call);
      run.pushTool(timestamp, textOf(call.name) ?? 'tool', args, output, undefined, undefined, geminiFailure(call, output));
    }
    if (role === 'assistant') run.noteUsage(geminiUsage(record.tokens, record.model), undefined, firstOfRecord);
  }
  // Errors and tool calls alone are no conversation worth archiving.
  if (!conversational) return emptyParseResult();
  // The CLI records the project's folder in .project_root beside the chats;
  // without it the project is the chat folder's name (a hash of that folder
  // in older versions, which the scan may still match).
  const root = options?.sidecarText === undefined ? '' : trimWs(options.sidecarText);
  if (root.length > 0 && !root.includes('\n')) {
    run.cwd = root;
    return run.result(filePath, 0);
  }
  return run.result(filePath, 0, { project: geminiProject(filePath) });
}

// ---------------------------------------------------------------------------
// Copilot CLI (the session-store document)

// Copilot CLI keeps no images in its store, so the options are not used.
// Event logs from the session-state folder have a parser of their own; the
// database's sessions arrive here as documents under pseudo-paths.
export function parseCopilot(text: string, filePath: string, _options?: ParseOptions): ParseResult {
  if (isCopilotEventLogPath(filePath)) return parseCopilotEvents(text, filePath);
  const parsed = parseJson(text);
  if (!parsed.ok || typeof parsed.value !== 'object' || parsed.value === null) {
    return { session: null, warnings: [], skippedLines: 1 };
  }
  const document = parsed.value;
  const sessionRow = isObject(document) && isObject(document.session) ? document.session : {};
  const turns = isObject(document) && Array.isArray(document.turns) ? document.turns : [];

  // A session whose turns carry times runs to its last turn, even when the
  // row's own update time is later.
  const run = new MessageRun('copilot', 'none');
  run.range.first = normalizeTimestamp(sessionRow.created_at);
  run.range.last = normalizeTimestamp(sessionRow.updated_at);
  run.takeCwd(sessionRow.cwd);
  run.takeAgentSessionId(sessionRow.id);
  for (const turn of turns) {
    if (!isObject(turn)) continue;
    const timestamp = run.range.note(turn.timestamp);
    const userText = typeof turn.user_message === 'string' ? trimWs(turn.user_message) : '';
    const assistantText = typeof turn.assistant_response === 'string' ? trimWs(turn.assistant_response) : '';
    if (userText.length > 0) run.pushUser(userText, timestamp);
    if (assistantText.length > 0) run.pushAssistant(assistantText, timestamp);
  }
  return run.result(filePath, 0, { explicitTitle: textOf(sessionRow.summary) });
}

// ---------------------------------------------------------------------------
// OpenCode (the database document)

export const OPENCODE_INVALID_JSON = 'OpenCode session payload is not valid JSON';

// A tool's output as text: texts as they are, an object by its own output or
// text member or else as compact JSON.
export function openCodeOutputText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === undefined || value === null) return '';
  if (typeof value === 'object') {
    if (isObject(value)) {
      if (typeof value.output === 'string') return value.output;
      if (typeof value.text === 'string') return value.text;
    }
    return compactJson(value);
  }
  return String(value);
}

function openCodeToolText(state: JsonObject): string {
  const output = openCodeOutputText(state.output);
  if (output.length > 0 || !isPresent(state.error)) return output;
  return errorText(state.error);
}

function idText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return compactJson(value);
}

export function parseOpenCode(text: string, filePath: string, options?: ParseOptions): ParseResult {
  return parseOpenCodeDocument('opencode', text, filePath, options);
}

// Kilo's database is OpenCode's schema, so its documents are OpenCode's.
export function parseKilo(text: string, filePath: string, options?: ParseOptions): ParseResult {
  return parseOpenCodeDocument('kilo', text, filePath, options);
}

function parseOpenCodeDocument(agent: 'opencode' | 'kilo', text: string, filePath: string, options?: ParseOptions): ParseResult {
  const parsed = parseJson(text);
  if (!parsed.ok) {
    return { session: null, warnings: [{ filePath, line: 1, reason: OPENCODE_INVALID_JSON }], skippedLines: 1 };
  }
  const document = parsed.value;
  if (!isObject(document) || !isObject(document.session) || typeof document.session.id !== 'string') {
    return { session: null, warnings: [], skippedLines: 1 };
  }
  const sessionRow = document.session;
  const images = new ImageCollector(options?.media ?? 'none');
  const messages: SessionMessage[] = [];
  // Numbers the messages and tool parts that have no id of their own, and
  // every tool part.
  let m = 0;
  const rows = Array.isArray(document.messages) ? document.messages : [];
  for (const row of rows) {
    if (!isObject(row)) continue;
    const role = isObject(row.data) ? row.data.role : undefined;
    if (role !== 'user' && role !== 'assistant') continue;
    const timestamp = normalizeTimestamp(row.time_created);
    const hasId = isPresent(row.id);
    const ownId = hasId ? idText(row.id) : '';
    const parts = Array.isArray(row.parts) ? row.parts : [];
    const texts: string[] = [];
    const reasoning: string[] = [];
    const tools: JsonObject[] = [];
    for (const part of parts) {
      if (!isObject(part)) continue;
      if (part.type === 'text' && typeof part.text === 'string') texts.push(part.text);
      else if (part.type === 'reasoning' && typeof part.text === 'string') reasoning.push(part.text);
      else if (part.type === 'tool') tools.push(part);
    }
    const body = texts.join('\n');
    const thinking = reasoning.join('\n\n');
    const collected = images.collectContent(row.parts, `${agent}-${hasId ? ownId : m}`);
    // The message's usage goes with its reply, else with its first tool call.
    let usage = role === 'assistant' && isObject(row.data) ? openCodeUsage(row.data) : undefined;
    if (body.length > 0 || thinking.length > 0 || collected.found > 0) {
      messages.push(
        buildMessage({
          id: `${agent}-${hasId ? ownId : m++}`,
          role,
          text: body,
          timestamp,
          thinking: thinking.length > 0 ? thinking : undefined,
          images: collected.images,
          codeBlocks: extractCodeBlocks(body),
          usage,
        }),
      );
      usage = undefined;
    }
    for (const tool of tools) {
      const state = isObject(tool.state) ? tool.state : {};
      const owner = hasId ? ownId : String(m++);
      const input = isPresent(state.input) ? cutUnits(compactJson(state.input), TOOL_INPUT_LIMIT) : undefined;
      messages.push(
        buildMessage({
          id: `${agent}-${owner}-tool-${m++}`,
          role: 'tool',
          // A failed tool keeps its error instead of an output.
          text: cutUnits(openCodeToolText(state), TOOL_OUTPUT_LIMIT),
          timestamp,
          toolName: typeof tool.tool === 'string' ? tool.tool : 'tool',
          toolInput: input,
          failed: state.status === 'error' ? true : undefined,
          usage,
        }),
      );
      usage = undefined;
    }
  }

  // A title the program made up itself ("New session - <date>") is no title.
  const title = typeof sessionRow.title === 'string' ? trimWs(sessionRow.title) : '';
  const explicitTitle = title.length > 0 && !title.toLowerCase().startsWith('new session') ? title : undefined;
  const range = new TimestampRange();
  range.first = normalizeTimestamp(sessionRow.time_created);
  range.last = normalizeTimestamp(sessionRow.time_updated);
  const session = assembleSession({
    agent,
    id: `${agent}:${sessionRow.id}`,
    filePath,
    messages,
    range,
    cwd: typeof sessionRow.directory === 'string' ? sessionRow.directory : '',
    explicitTitle,
    agentSessionId: typeof sessionRow.id === 'string' ? sessionRow.id : undefined,
  });
  return { session, warnings: [], skippedLines: 0 };
}
