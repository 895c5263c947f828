// Agents whose sessions live in SQLite databases that the core turns into
// one JSON document per session, rows by column name: Goose (with its older
// JSON-lines files), Hermes Agent (with its older session files), Crush and
// Zed. Columns hold JSON as text; every one is decoded here, and anything
// that does not decode is passed over.

import { MessageRun } from '../model/messageRun';
import { argumentsText, cleanUserText, compactJson, forEachJsonObject, isBlank, isObject, textOf, trimWs, type JsonObject } from '../model/rules';
import type { ParseOptions, ParseResult } from '../model/session';
import { BlockReader, resultText } from './contentBlocks';

function parseDocument(text: string): JsonObject | undefined {
  try {
    const value: unknown = JSON.parse(text);
    return isObject(value) ? value : undefined;
  } catch {
    return undefined;
  }
}

// A column that holds JSON as text; a value already decoded stays as it is.
function decoded(value: unknown): unknown {
  if (typeof value !== 'string') return value;
  try {
    return JSON.parse(value) as unknown;
  } catch {
    return undefined;
  }
}

function rows(value: unknown): JsonObject[] {
  return Array.isArray(value) ? value.filter(isObject) : [];
}

function empty(skipped: number): ParseResult {
  return { session: null, warnings: [], skippedLines: skipped };
}

// SQLite's own time text ("2026-05-01 09:00:00") is UTC without saying so.
export function sqliteTime(value: unknown): unknown {
  if (typeof value !== 'string' || !/^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d+)?$/.test(value)) return value;
  return `${value.replace(' ', 'T')}Z`;
}

function nonBlank(value: unknown): string | undefined {
  return typeof value === 'string' && !isBlank(value) ? value : undefined;
}

// ---------------------------------------------------------------------------
// Goose: content items tagged by `type` in camel case.

function gooseToolResult(result: unknown): unknown {
  if (!isObject(result)) return result;
  if (result.status === 'error') return { text: textOf(result.error) ?? compactJson(result.error) };
  const value = result.value;
  // Older releases keep the content list itself; newer ones an object with it.
  return isObject(value) && Array.isArray(value.content) ? value.content : value;
}

function readGooseContent(reader: BlockReader, role: 'user' | 'assistant', content: unknown, ts: string | undefined): void {
  const items = typeof content === 'string' ? [{ type: 'text', text: content }] : Array.isArray(content) ? content : [];
  const blocks: unknown[] = [];
  for (const item of items) {
    if (!isObject(item)) continue;
    switch (item.type) {
      case 'text':
      case 'thinking':
      case 'image':
        blocks.push(item.type === 'image' ? { type: 'image', source: { type: 'base64', media_type: item.mimeType, data: item.data } } : item);
        break;
      case 'toolRequest':
      case 'frontendToolRequest': {
        const call = isObject(item.toolCall) ? item.toolCall : {};
        const value = isObject(call.value) ? call.value : {};
        blocks.push({ type: 'tool_use', id: item.id, name: value.name, input: value.arguments });
        break;
      }
      case 'toolResponse':
        blocks.push({ type: 'tool_result', tool_use_id: item.id, content: gooseToolResult(item.toolResult) });
        break;
    }
  }
  reader.read(role, blocks, ts);
}

function gooseRole(value: unknown): 'user' | 'assistant' | undefined {
  return value === 'user' ? 'user' : value === 'assistant' ? 'assistant' : undefined;
}

function hiddenFromUser(metadata: unknown): boolean {
  const meta = decoded(metadata);
  return isObject(meta) && meta.userVisible === false;
}

function gooseTitle(session: JsonObject): string {
  return nonBlank(session.name) ?? nonBlank(session.description) ?? '';
}

function parseGooseLines(text: string, filePath: string, options: ParseOptions): ParseResult {
  const run = new MessageRun('goose', options.media);
  const reader = new BlockReader(run, { cleanUser: cleanUserText });
  let title = '';
  const skipped = forEachJsonObject(text, (record, line) => {
    const role = gooseRole(record.role);
    if (!role) {
      // The first line describes the session.
      if (line === 1 || run.count === 0) {
        run.takeCwd(record.working_dir);
        title = title || gooseTitle(record);
      }
      return;
    }
    readGooseContent(reader, role, record.content, run.range.note(record.created));
  });
  run.flushThinking(run.range.last);
  return run.result(filePath, skipped, { explicitTitle: title });
}

// The core's document is one object with the session row; an older file is
// JSON lines, whose first line describes the session.
export function parseGoose(text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  const document = text.includes('\n{') ? undefined : parseDocument(text);
  if (!document || !isObject(document.session)) return parseGooseLines(text, filePath, options ?? {});
  const session = document.session;
  const run = new MessageRun('goose', options?.media);
  const reader = new BlockReader(run, { cleanUser: cleanUserText });
  run.takeCwd(session.working_dir);
  run.range.note(sqliteTime(session.created_at));
  for (const message of rows(document.messages)) {
    const role = gooseRole(message.role);
    if (!role || hiddenFromUser(message.metadata_json)) continue;
    readGooseContent(reader, role, decoded(message.content_json), run.range.note(message.created_timestamp));
  }
  run.range.note(sqliteTime(session.updated_at));
  run.flushThinking(run.range.last);
  return run.result(filePath, 0, { explicitTitle: gooseTitle(session) });
}

// ---------------------------------------------------------------------------
// Hermes Agent: OpenAI-style rows (tool calls as JSON text) with reasoning.

export function hermesToolCalls(value: unknown): { id?: unknown; name?: unknown; input: string }[] {
  const list = decoded(value);
  if (list === undefined && typeof value === 'string' && !isBlank(value)) return [{ input: value }];
  const calls: { id?: unknown; name?: unknown; input: string }[] = [];
  for (const call of Array.isArray(list) ? list : []) {
    if (!isObject(call)) continue;
    const fn = isObject(call.function) ? call.function : call;
    calls.push({ id: call.id, name: fn.name, input: argumentsText(fn.arguments) });
  }
  return calls;
}

export function readHermesMessage(run: MessageRun, reader: BlockReader, message: JsonObject, ts: string | undefined): void {
  switch (message.role) {
    case 'user':
      reader.read('user', message.content, ts);
      break;
    case 'assistant': {
      const thought = nonBlank(message.reasoning) ?? nonBlank(message.reasoning_content);
      if (thought !== undefined) run.addThinking(thought);
      reader.read('assistant', message.content, ts);
      for (const call of hermesToolCalls(message.tool_calls)) reader.call(ts, call.id, call.name, call.input);
      break;
    }
    case 'tool':
      reader.result(ts, message.tool_call_id, message.tool_name, typeof message.content === 'string' ? message.content : resultText(message.content));
      break;
  }
}

function hermesCwd(session: JsonObject): string | undefined {
  if (nonBlank(session.cwd)) return session.cwd as string;
  const config = decoded(session.model_config);
  return isObject(config) && typeof config.cwd === 'string' ? config.cwd : undefined;
}

export function parseHermes(text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  const document = parseDocument(text);
  if (!document) return empty(1);
  const run = new MessageRun('hermes', options?.media);
  const reader = new BlockReader(run, { cleanUser: cleanUserText });
  let title = '';
  if (Array.isArray(document.sessions)) {
    const sessions = rows(document.sessions);
    if (sessions.length === 0) return empty(0);
    for (const session of sessions) {
      run.takeCwd(hermesCwd(session));
      title = title || (nonBlank(session.title) ?? '');
    }
    run.range.note(sessions[0].started_at);
    for (const message of rows(document.messages)) readHermesMessage(run, reader, message, run.range.note(message.timestamp));
    run.range.note(sessions[sessions.length - 1].ended_at);
  } else {
    // The older file: {session_id, session_start, last_updated, cwd or
    // model_config.cwd, messages}.
    if (!Array.isArray(document.messages)) return empty(0);
    run.takeCwd(hermesCwd(document));
    title = nonBlank(document.title) ?? '';
    run.range.note(document.session_start);
    for (const message of rows(document.messages)) readHermesMessage(run, reader, message, run.range.note(message.timestamp));
    run.range.note(document.last_updated);
  }
  run.flushThinking(run.range.last);
  return run.result(filePath, 0, { explicitTitle: title });
}

// ---------------------------------------------------------------------------
// Crush: message parts as {type, data} wrappers; times in seconds.

function crushBlocks(parts: unknown): unknown[] {
  const blocks: unknown[] = [];
  for (const part of Array.isArray(parts) ? parts : []) {
    if (!isObject(part) || !isObject(part.data)) continue;
    const data = part.data;
    switch (part.type) {
      case 'text':
        blocks.push({ type: 'text', text: data.text });
        break;
      case 'reasoning':
        blocks.push({ type: 'thinking', thinking: data.thinking });
        break;
      case 'tool_call':
        blocks.push({ type: 'tool_use', id: data.id, name: data.name, input: data.input });
        break;
      case 'tool_result':
        blocks.push({ type: 'tool_result', tool_use_id: data.tool_call_id, name: data.name, content: data.content });
        break;
      case 'binary':
        if (typeof data.mime_type === 'string' && typeof data.data === 'string') {
          blocks.push({ type: 'image', source: { type: 'base64', media_type: data.mime_type, data: data.data } });
        }
        break;
    }
  }
  return blocks;
}

export function parseCrush(text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  const document = parseDocument(text);
  if (!document || !isObject(document.session)) return empty(1);
  const session = document.session;
  const run = new MessageRun('crush', options?.media);
  const reader = new BlockReader(run, { cleanUser: cleanUserText });
  if (isObject(document.project)) run.takeCwd(document.project.path);
  run.range.note(session.created_at);
  for (const message of rows(document.messages)) {
    const ts = run.range.note(message.created_at);
    const blocks = crushBlocks(decoded(message.parts));
    switch (message.role) {
      case 'user':
      case 'assistant':
        reader.read(message.role, blocks, ts);
        break;
      case 'tool':
        // Results only: a tool row holds no text of its own.
        reader.read('assistant', blocks.filter((block) => isObject(block) && block.type === 'tool_result'), ts);
        break;
    }
  }
  run.range.note(session.updated_at);
  run.flushThinking(run.range.last);
  return run.result(filePath, 0, { explicitTitle: nonBlank(session.title) ?? '' });
}

// ---------------------------------------------------------------------------
// Zed: the thread blob, messages tagged by variant name ({"User": …},
// {"Agent": …}) with the agent's tool results keyed by tool-use id; payloads
// before 0.3.0 keep {role, segments, tool_uses, tool_results}.

function zedText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (isObject(value) && typeof value.Text === 'string') return value.Text;
  if (Array.isArray(value)) return value.map(zedText).filter((piece) => piece.length > 0).join('\n');
  return value === undefined || value === null ? '' : resultText(value);
}

function zedUserText(content: unknown): string {
  const pieces: string[] = [];
  for (const item of Array.isArray(content) ? content : []) {
    if (!isObject(item)) continue;
    if (typeof item.Text === 'string') pieces.push(item.Text);
    else if (isObject(item.Mention) && typeof item.Mention.content === 'string') pieces.push(item.Mention.content);
  }
  return pieces.join('\n');
}

function readZedAgent(run: MessageRun, reader: BlockReader, agent: JsonObject): void {
  const texts: string[] = [];
  const calls: JsonObject[] = [];
  for (const item of Array.isArray(agent.content) ? agent.content : []) {
    if (!isObject(item)) continue;
    if (typeof item.Text === 'string') texts.push(item.Text);
    else if (isObject(item.Thinking) && typeof item.Thinking.text === 'string' && !isBlank(item.Thinking.text)) {
      run.addThinking(item.Thinking.text);
    } else if (isObject(item.ToolUse)) calls.push(item.ToolUse);
  }
  reader.pushText('assistant', texts.join('\n'), undefined, undefined);
  const results = isObject(agent.tool_results) ? agent.tool_results : {};
  for (const call of calls) {
    reader.call(undefined, call.id, call.name, call.input ?? call.raw_input);
    const result = typeof call.id === 'string' && Object.prototype.hasOwnProperty.call(results, call.id) ? results[call.id] : undefined;
    if (isObject(result)) reader.result(undefined, call.id, result.tool_name, zedText(result.content ?? result.output));
  }
}

function readZedLegacy(run: MessageRun, reader: BlockReader, message: JsonObject): void {
  const segments = Array.isArray(message.segments) ? message.segments.filter(isObject) : [];
  const text = segments.filter((s) => s.type === 'text' && typeof s.text === 'string').map((s) => s.text as string).join('\n');
  if (message.role === 'user') {
    reader.pushText('user', text, undefined, undefined);
    return;
  }
  if (message.role !== 'assistant') return;
  for (const s of segments) if (s.type === 'thinking' && typeof s.text === 'string' && !isBlank(s.text)) run.addThinking(s.text);
  reader.pushText('assistant', text, undefined, undefined);
  const results = rows(message.tool_results);
  for (const use of rows(message.tool_uses)) {
    reader.call(undefined, use.id, use.name, use.input);
    const result = results.find((r) => r.tool_use_id === use.id);
    if (result) reader.result(undefined, use.id, use.name, zedText(result.content));
  }
}

export function parseZed(text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  const document = parseDocument(text);
  if (!document || !isObject(document.session)) return empty(1);
  const session = document.session;
  const thread = isObject(document.thread) ? document.thread : {};
  const run = new MessageRun('zed', options?.media);
  const reader = new BlockReader(run, { cleanUser: cleanUserText });
  // One folder per line; the first is where the thread worked.
  if (typeof session.folder_paths === 'string') run.takeCwd(trimWs(session.folder_paths.split('\n')[0] ?? ''));
  run.range.note(session.created_at);
  for (const message of rows(thread.messages)) {
    if (isObject(message.User)) reader.pushText('user', cleanUserText(zedUserText(message.User.content)), message.User.content, undefined);
    else if (isObject(message.Agent)) readZedAgent(run, reader, message.Agent);
    else if (typeof message.role === 'string') readZedLegacy(run, reader, message);
  }
  run.range.note(thread.updated_at ?? session.updated_at);
  run.flushThinking(run.range.last);
  return run.result(filePath, 0, { explicitTitle: nonBlank(thread.title) ?? nonBlank(session.summary) ?? '' });
}
