// JSON-lines logs whose entries form a tree by id and parent id: Pi, Qwen
// Code and Factory Droid. A rewind or an edit leaves a dead branch in the
// file; only the branch that ends at the latest turn is the conversation.

import { MessageRun } from '../model/messageRun';
import {
  cleanUserText,
  compactJson,
  forEachJsonLine,
  isBlank,
  isObject,
  trimWs,
  type JsonObject,
} from '../model/rules';
import { replaceElements, type ElementSyntax } from '../model/elements';
import type { AgentId, ParseOptions, ParseResult, SessionMessage } from '../model/session';
import { activeBranch, BlockReader, firstPresentOf, resultText } from './contentBlocks';
import { anthropicUsage, piUsage, usageMetadataUsage } from './usage';

function text(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

function collectRecords(source: string): { records: JsonObject[]; skipped: number } {
  const records: JsonObject[] = [];
  const skipped = forEachJsonLine(source, (value) => {
    if (isObject(value)) records.push(value);
  });
  return { records, skipped };
}

// ---------------------------------------------------------------------------
// Pi: a "session" header, then entries with 8-hex ids and parent ids.

const PI_TURNS = new Set(['message', 'compaction', 'branch_summary', 'custom_message']);

export function parsePi(source: string, filePath: string, options: ParseOptions = {}): ParseResult {
  return parsePiRecords('pi', source, filePath, options);
}

// Oh My Pi, a fork, writes Pi's entries and names the session in the header
// or in a "title" line before it, rewritten in place (the current title).
export function parsePiRecords(agent: AgentId, source: string, filePath: string, options: ParseOptions = {}): ParseResult {
  const run = new MessageRun(agent, options?.media);
  const reader = new BlockReader(run, { cleanUser: cleanUserText });
  const { records, skipped } = collectRecords(source);
  const branch = activeBranch(
    records,
    (r) => text(r.id),
    (r) => text(r.parentId),
    (r) => r.type !== 'session' && PI_TURNS.has(String(r.type)),
  );
  let name = '';
  // The title line is rewritten as the title changes; the header's is the first.
  let headerTitle = '';
  let titleLine = '';
  for (const record of records) {
    if (record.type === 'session') {
      run.takeCwd(record.cwd);
      run.takeAgentSessionId(record.id);
      run.range.note(record.timestamp);
      if (typeof record.title === 'string' && !isBlank(record.title)) headerTitle = trimWs(record.title);
      continue;
    }
    if (record.type === 'title') {
      if (typeof record.title === 'string' && !isBlank(record.title)) titleLine = trimWs(record.title);
      continue;
    }
    if (branch && typeof record.id === 'string' && !branch.has(record.id) && record.type !== 'session_info') continue;
    const ts = run.range.note(record.timestamp);
    if (record.type === 'session_info') {
      if (typeof record.name === 'string' && !isBlank(record.name)) name = trimWs(record.name);
      continue;
    }
    if (record.type === 'compaction' || record.type === 'branch_summary') {
      if (typeof record.summary === 'string' && !isBlank(record.summary)) run.pushNote(trimWs(record.summary), ts);
      continue;
    }
    if (record.type !== 'message' || !isObject(record.message)) continue;
    const message = record.message;
    switch (message.role) {
      case 'user':
        reader.read('user', message.content, ts);
        break;
      case 'assistant': {
        const firstOfRecord = run.count;
        reader.read('assistant', message.content, ts);
        run.noteUsage(piUsage(message.usage, message.model), undefined, firstOfRecord);
        if (typeof message.errorMessage === 'string' && !isBlank(message.errorMessage)) {
          run.pushNote(trimWs(message.errorMessage), ts);
        }
        break;
      }
      case 'toolResult':
        reader.result(ts, message.toolCallId, message.toolName, message.content);
        break;
      case 'bashExecution': {
        // A command the user ran with "!", and what it printed.
        const output = text(message.output) ?? '';
        const code = typeof message.exitCode === 'number' && message.exitCode !== 0 ? `\n(exit ${message.exitCode})` : '';
        run.pushTool(ts, 'bash', text(message.command) ?? '', output + code);
        break;
      }
      case 'compactionSummary':
      case 'branchSummary':
        if (typeof message.summary === 'string' && !isBlank(message.summary)) run.pushNote(trimWs(message.summary), ts);
        break;
      case 'custom':
        if (message.display !== false) reader.read('system', message.content, ts);
        break;
    }
  }
  run.flushThinking(run.range.last);
  return run.result(filePath, skipped, { explicitTitle: name || titleLine || headerTitle || undefined });
}

// ---------------------------------------------------------------------------
// Qwen Code: Claude-like records around Gemini-style parts.

// Records the agent adds beside the conversation; none ends the branch.
const QWEN_TURNS = new Set(['user', 'assistant', 'tool_result']);
// User records that the agent itself wrote: background notices, timers.
const QWEN_NOT_TYPED = new Set(['notification', 'cron', 'scheduled', 'system_notification']);
// Any hook context, closed by the first closing tag of any of them.
const QWEN_HOOK_CONTEXT: ElementSyntax = {
  opening: /<qwen:[a-z-]+-context>/g,
  attributes: false,
  closing: /<\/qwen:[a-z-]+-context>/g,
  name: () => 'hook context',
};

function stem(filePath: string): string {
  const name = filePath.slice(filePath.lastIndexOf('/') + 1);
  return name.replace(/\.jsonl$/, '');
}

// Two records a crash left on one line: split where one object closes and
// the next opens, outside strings.
function splitGlued(line: string): JsonObject[] {
  const out: JsonObject[] = [];
  let depth = 0;
  let inString = false;
  let start = -1;
  for (let i = 0; i < line.length; i++) {
    const c = line.charCodeAt(i);
    if (inString) {
      if (c === 92 /* \ */) i++;
      else if (c === 34 /* " */) inString = false;
      continue;
    }
    if (c === 34) inString = true;
    else if (c === 123 /* { */) {
      if (depth++ === 0) start = i;
    } else if (c === 125 /* } */ && depth > 0 && --depth === 0 && start >= 0) {
      try {
        const value: unknown = JSON.parse(line.slice(start, i + 1));
        if (isObject(value)) out.push(value);
      } catch {
        // a broken piece stays out
      }
      start = -1;
    }
  }
  return out;
}

function qwenRecords(source: string): { records: JsonObject[]; skipped: number } {
  const records: JsonObject[] = [];
  let skipped = 0;
  for (const raw of source.split('\n')) {
    const line = raw.trim();
    if (line.length === 0) continue;
    try {
      const value: unknown = JSON.parse(line);
      if (isObject(value)) records.push(value);
      continue;
    } catch {
      // maybe glued
    }
    const pieces = line.includes('}{') ? splitGlued(line) : [];
    if (pieces.length === 0) skipped++;
    else records.push(...pieces);
  }
  return { records, skipped };
}

export function parseQwen(source: string, filePath: string, options: ParseOptions = {}): ParseResult {
  const run = new MessageRun('qwen', options?.media);
  const reader = new BlockReader(run);
  const { records: all, skipped } = qwenRecords(source);
  // Records of another session copied into this file are not this session.
  const own = stem(filePath).replace(/-/g, '').toLowerCase();
  const records = all.filter((r) => typeof r.sessionId !== 'string' || r.sessionId.replace(/-/g, '').toLowerCase() === own);
  const branch = activeBranch(
    records,
    (r) => text(r.uuid),
    (r) => text(r.parentUuid),
    (r) => QWEN_TURNS.has(String(r.type)),
  );
  // Notes the agent hung below the branch (titles) count with it.
  const live = (r: JsonObject): boolean => {
    if (!branch || typeof r.uuid !== 'string') return true;
    if (branch.has(r.uuid)) return true;
    if (r.type === 'system' && typeof r.parentUuid === 'string' && branch.has(r.parentUuid)) {
      branch.add(r.uuid);
      return true;
    }
    return false;
  };
  // Fragments of one record written on several lines share its uuid: their
  // parts join the first one's, in order.
  // The usage (and model) rides on whichever fragment the agent wrote last.
  const merged: JsonObject[] = [];
  const firstOf = new Map<string, { record: JsonObject; parts: unknown[] }>();
  for (const record of records) {
    if (!live(record)) continue;
    const uuid = text(record.uuid);
    const own = isObject(record.message) && Array.isArray(record.message.parts) ? record.message.parts : [];
    const earlier = uuid !== undefined ? firstOf.get(uuid) : undefined;
    if (earlier) {
      for (const part of own) earlier.parts.push(part);
      if (isObject(record.usageMetadata)) earlier.record.usageMetadata = record.usageMetadata;
      if (typeof record.model === 'string') earlier.record.model = record.model;
      continue;
    }
    const parts = [...own];
    const first: JsonObject = { ...record, message: { ...(isObject(record.message) ? record.message : {}), parts } };
    if (uuid !== undefined) firstOf.set(uuid, { record: first, parts });
    merged.push(first);
  }

  let title = '';
  for (const record of merged) {
    const ts = run.range.note(record.timestamp);
    if (record.type === 'system') {
      const payload = isObject(record.systemPayload) ? record.systemPayload : {};
      if (record.subtype === 'custom_title' && typeof payload.customTitle === 'string' && !isBlank(payload.customTitle)) {
        title = trimWs(payload.customTitle);
      }
      continue;
    }
    if (!QWEN_TURNS.has(String(record.type))) continue;
    // The folder the conversation went on in: after a rewind the turns that
    // follow may run elsewhere than the first.
    if (typeof record.cwd === 'string' && !isBlank(record.cwd)) run.cwd = record.cwd;
    const message = isObject(record.message) ? record.message : {};
    const parts: unknown[] = Array.isArray(message.parts) ? message.parts : [];
    const payload = isObject(record.systemPayload) ? record.systemPayload : {};
    const texts: string[] = [];
    const firstOfRecord = run.count;
    for (const part of parts) {
      if (!isObject(part)) continue;
      if (typeof part.text === 'string') {
        if (part.thought === true) run.addThinking(part.text);
        else texts.push(part.text);
      } else if (isObject(part.functionCall)) {
        reader.call(ts, part.functionCall.id, part.functionCall.name, part.functionCall.args);
      } else if (isObject(part.functionResponse)) {
        const response = part.functionResponse;
        reader.result(ts, response.id, response.name, firstPresentOf(response, 'response') ?? '');
      }
    }
    if (record.type === 'user') {
      // What the user typed, without the context hooks added to it.
      const typed = typeof payload.displayText === 'string' ? payload.displayText : texts.join('\n');
      const clean = cleanUserText(replaceElements(typed, QWEN_HOOK_CONTEXT, () => ' '));
      if (clean.length === 0) continue;
      if (QWEN_NOT_TYPED.has(String(record.subtype))) run.pushNote(clean, ts);
      else run.pushUser(clean, ts);
    } else if (record.type === 'assistant') {
      const joined = texts.join('\n');
      if (joined.length > 0) run.pushAssistant(joined, ts);
      run.noteUsage(usageMetadataUsage(record.usageMetadata, record.model), undefined, firstOfRecord);
    }
  }
  run.flushThinking(run.range.last);
  return run.result(filePath, skipped, { explicitTitle: title });
}

// ---------------------------------------------------------------------------
// Factory Droid: a session_start line, then Claude-like message lines; the
// stream-json output of "droid exec" has flat message, tool and completion
// records instead.

// A stream-json result whose call failed: flagged, with the command's exit
// code when it gives one.
function markDroidFailure(message: SessionMessage | undefined, record: JsonObject): void {
  if (message?.role !== 'tool') return;
  const value = isObject(record.value) ? record.value : {};
  const exitCode = typeof value.exitCode === 'number' && Number.isSafeInteger(value.exitCode) ? value.exitCode : undefined;
  if (record.isError !== true && value.isError !== true && (exitCode === undefined || exitCode === 0)) return;
  message.failed = true;
  if (exitCode !== undefined) message.exitCode = exitCode;
}

export function parseDroid(source: string, filePath: string, options: ParseOptions = {}): ParseResult {
  const run = new MessageRun('droid', options?.media);
  const reader = new BlockReader(run, { cleanUser: cleanUserText });
  const { records, skipped } = collectRecords(source);
  const branch = activeBranch(
    records,
    (r) => (r.type === 'message' ? text(r.id) : undefined),
    (r) => text(r.parentId),
    (r) => r.type === 'message',
  );
  let title = '';
  for (const record of records) {
    const ts = run.range.note(record.timestamp);
    run.takeCwd(record.cwd);
    switch (record.type) {
      case 'session_start': {
        const named = text(record.sessionTitle) ?? text(record.title);
        if (named !== undefined && !isBlank(named)) title = trimWs(named);
        break;
      }
      case 'message': {
        if (branch && typeof record.id === 'string' && !branch.has(record.id)) break;
        const message = isObject(record.message) ? record.message : record;
        const role = message.role === 'assistant' ? 'assistant' : message.role === 'user' ? 'user' : message.role === 'system' ? 'system' : undefined;
        if (!role) break;
        reader.read(role, firstPresentOf(message, 'content', 'text'), ts);
        break;
      }
      case 'tool_call':
        reader.call(ts, record.toolCallId, record.toolName, record.parameters);
        break;
      case 'tool_result': {
        reader.result(ts, record.toolCallId, record.toolName, record.value !== undefined ? resultText(record.value) : compactJson(record));
        markDroidFailure(run.messages[run.messages.length - 1], record);
        break;
      }
      case 'completion': {
        const firstOfRecord = run.count;
        if (typeof record.finalText === 'string' && record.finalText.length > 0) run.pushAssistant(record.finalText, ts);
        // The run's whole usage, stated once at its end.
        run.noteUsage(anthropicUsage(record.usage, record.model), undefined, firstOfRecord);
        break;
      }
      case 'error': {
        // A run that failed before or while it worked says why.
        const why = text(record.message) ?? text(record.error);
        if (why !== undefined && !isBlank(why)) run.pushNote(trimWs(why), ts);
        break;
      }
    }
  }
  run.flushThinking(run.range.last);
  return run.result(filePath, skipped, { explicitTitle: title });
}
