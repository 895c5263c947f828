// VS Code's chat sessions (Copilot Chat). A session is one document,
// {sessionId, creationDate, lastMessageDate, customTitle?, requests: [turn]},
// kept either whole (".json") or as an operation log (".jsonl"): a first line
// {kind: 0, v: document}, then edits replayed in order: {kind: 1, k: path, v}
// sets, {kind: 2, k: path, v: [items], i?} pushes (first cutting the array to
// length i), {kind: 3, k: path} deletes. The workspace's workspace.json
// beside the chat folder names the project's folder.

import { MessageRun } from '../model/messageRun';
import { emptyParseResult, type MessageUsage, type ParseOptions, type ParseResult } from '../model/session';
import { isObject, textOf, trimWs, type JsonObject } from '../model/rules';
import { forEachJsonObject } from '../model/jsonLines';
import { folderFromUri } from './threadDocuments';

type PathKey = string | number;

// Keys that would reach an object's prototype rather than its own members.
const UNSAFE_KEYS = new Set(['__proto__', 'constructor', 'prototype']);

function parseDocument(text: string): JsonObject | undefined {
  try {
    const value: unknown = JSON.parse(text);
    return isObject(value) ? value : undefined;
  } catch {
    return undefined;
  }
}

function isPathKey(value: unknown): value is PathKey {
  return (typeof value === 'string' && !UNSAFE_KEYS.has(value)) || (typeof value === 'number' && Number.isInteger(value) && value >= 0);
}

// The container a path's last key is applied to, or undefined when the path
// does not lead through objects and arrays.
function containerAt(root: unknown, path: readonly PathKey[]): Record<PathKey, unknown> | undefined {
  let node: unknown = root;
  for (let i = 0; i < path.length - 1; i++) {
    if (typeof node !== 'object' || node === null) return undefined;
    node = (node as Record<PathKey, unknown>)[path[i]];
  }
  return typeof node === 'object' && node !== null ? (node as Record<PathKey, unknown>) : undefined;
}

function valueAt(root: unknown, path: readonly PathKey[]): unknown {
  if (path.length === 0) return root;
  const container = containerAt(root, path);
  return container === undefined ? undefined : container[path[path.length - 1]];
}

// Applies one edit of the log to the document; an edit that does not fit
// the document is passed over. Answers the document, which a set of the
// empty path replaces.
function applyEdit(document: JsonObject, edit: JsonObject): JsonObject {
  const path = edit.k;
  if (!Array.isArray(path) || !path.every(isPathKey)) return document;
  const keys = path as PathKey[];
  if (edit.kind === 1) {
    if (keys.length === 0) return isObject(edit.v) ? edit.v : document;
    const container = containerAt(document, keys);
    if (container !== undefined) container[keys[keys.length - 1]] = edit.v;
  } else if (edit.kind === 2) {
    const target = valueAt(document, keys);
    if (!Array.isArray(target) || !Array.isArray(edit.v)) return document;
    if (typeof edit.i === 'number' && Number.isInteger(edit.i) && edit.i >= 0 && edit.i < target.length) target.length = edit.i;
    for (const item of edit.v) target.push(item);
  } else if (edit.kind === 3 && keys.length > 0) {
    const container = containerAt(document, keys);
    const last = keys[keys.length - 1];
    if (Array.isArray(container) && typeof last === 'number') container.splice(last, 1);
    else if (container !== undefined) delete container[last];
  }
  return document;
}

// The session document an operation log builds, and the lines it could not use.
function replayLog(text: string): { document: JsonObject | undefined; skipped: number } {
  let document: JsonObject | undefined;
  const skipped = forEachJsonObject(text, (edit) => {
    if (edit.kind === 0) {
      if (isObject(edit.v)) document = edit.v;
      return;
    }
    if (document !== undefined) document = applyEdit(document, edit);
  });
  return { document, skipped };
}

// A markdown value ({value}) or a plain string.
function markdownText(value: unknown): string | undefined {
  if (typeof value === 'string') return value;
  return isObject(value) ? textOf(value.value) : undefined;
}

function referencePath(item: JsonObject): string | undefined {
  const reference = item.inlineReference;
  if (!isObject(reference)) return undefined;
  return textOf(reference.fsPath) ?? textOf(reference.path) ?? (isObject(reference.uri) ? textOf(reference.uri.fsPath) : undefined);
}

// What a tool was asked to do: a terminal's command line, else the message
// the chat showed while it ran.
function toolInput(item: JsonObject): string {
  const specific = item.toolSpecificData;
  if (isObject(specific) && isObject(specific.commandLine)) {
    const command = textOf(specific.commandLine.toolEdited) ?? textOf(specific.commandLine.original);
    if (command !== undefined) return command;
  }
  return markdownText(item.invocationMessage) ?? '';
}

function turnUsage(request: JsonObject): MessageUsage | undefined {
  const result = isObject(request.result) ? request.result : undefined;
  const metadata = result && isObject(result.metadata) ? result.metadata : undefined;
  if (!metadata) return undefined;
  const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : undefined);
  const inputTokens = count(metadata.promptTokens);
  const outputTokens = count(metadata.outputTokens);
  if (inputTokens === undefined && outputTokens === undefined) return undefined;
  const model = textOf(metadata.resolvedModel) ?? textOf(request.modelId);
  return { model, inputTokens, outputTokens };
}

function pushTurn(run: MessageRun, request: JsonObject): void {
  const timestamp = run.range.note(request.timestamp);
  const since = run.count;
  const prompt = isObject(request.message) ? textOf(request.message.text) : textOf(request.message);
  if (prompt !== undefined && trimWs(prompt).length > 0) run.pushUser(trimWs(prompt), timestamp);
  let reply = '';
  const flushReply = () => {
    if (trimWs(reply).length > 0 || run.pendingThinking.length > 0) run.pushAssistant(trimWs(reply), timestamp);
    reply = '';
  };
  const response = Array.isArray(request.response) ? request.response : [];
  for (const item of response) {
    if (!isObject(item)) continue;
    if (item.kind === undefined || item.kind === 'markdownContent') {
      reply += markdownText(item.value ?? item.content) ?? '';
    } else if (item.kind === 'inlineReference') {
      const path = referencePath(item);
      if (path !== undefined) reply += path;
    } else if (item.kind === 'thinking') {
      const thought = markdownText(item.value);
      if (thought !== undefined && trimWs(thought).length > 0) run.addThinking(trimWs(thought));
    } else if (item.kind === 'toolInvocationSerialized') {
      flushReply();
      const name = textOf(item.toolId) ?? 'tool';
      const outcome = markdownText(item.pastTenseMessage) ?? '';
      // A call that never completed, in a turn that was cancelled or failed.
      const failed = item.isComplete === false ? ({ failed: true } as const) : undefined;
      run.pushTool(timestamp, name, toolInput(item), outcome, undefined, undefined, failed);
    }
  }
  flushReply();
  const result = isObject(request.result) ? request.result : undefined;
  const error = result && isObject(result.errorDetails) ? textOf(result.errorDetails.message) : undefined;
  if (error !== undefined) run.pushNote(`error: ${error}`, timestamp);
  else if (request.isCanceled === true) run.pushNote('turn cancelled', timestamp);
  run.noteUsage(turnUsage(request), undefined, since);
}

// The project's folder named by workspace.json: a folder, or the folder that
// holds a multi-root workspace file.
function workspaceFolder(sidecar: string | undefined): string {
  const workspace = sidecar === undefined ? undefined : parseDocument(sidecar);
  if (!workspace) return '';
  const folder = folderFromUri(workspace.folder);
  if (folder.length > 0) return folder;
  const file = folderFromUri(workspace.workspace);
  const slash = file.lastIndexOf('/');
  return slash > 0 ? file.slice(0, slash) : '';
}

export function parseVscodeChat(text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  const { document, skipped } = filePath.endsWith('.jsonl') ? replayLog(text) : { document: parseDocument(text), skipped: 0 };
  if (!document) return { session: null, warnings: [], skippedLines: Math.max(1, skipped) };
  const requests = Array.isArray(document.requests) ? document.requests : [];
  const run = new MessageRun('vscode-copilot', options?.media);
  run.range.note(document.creationDate);
  for (const request of requests) {
    if (isObject(request)) pushTurn(run, request);
  }
  // A session opened and closed without a question is an empty shell.
  if (run.count === 0) return emptyParseResult();
  run.range.note(document.lastMessageDate);
  run.cwd = workspaceFolder(options?.sidecarText);
  return run.result(filePath, skipped, { explicitTitle: textOf(document.customTitle) });
}
