// Agents that keep a whole conversation as one JSON document: Continue
// (~/.continue/sessions/<id>.json) and Amp (~/.local/share/amp/threads/T-*.json).

import { MessageRun } from '../model/messageRun';
import { argumentsText, cleanUserText, contentText, isBlank, isObject, trimWs, type JsonObject } from '../model/rules';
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

// A folder given as a file: URI becomes its path.
export function folderFromUri(value: unknown): string {
  if (typeof value !== 'string' || value.length === 0) return '';
  if (!value.startsWith('file://')) return value;
  try {
    return decodeURIComponent(new URL(value).pathname);
  } catch {
    return '';
  }
}

function empty(skipped: number): ParseResult {
  return { session: null, warnings: [], skippedLines: skipped };
}

// ---------------------------------------------------------------------------
// Continue: {sessionId, title, workspaceDirectory, history: [item]}, each item
// a chat message with the states of its tool calls; no times at all.

const CONTINUE_UNTITLED = new Set(['New Session', '']);

export function parseContinue(text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  const document = parseDocument(text);
  if (!document || !Array.isArray(document.history)) return empty(document ? 0 : 1);
  const run = new MessageRun('continue', options?.media);
  const reader = new BlockReader(run, { cleanUser: cleanUserText });
  run.takeCwd(folderFromUri(document.workspaceDirectory));
  let skipped = 0;
  for (const item of document.history) {
    if (!isObject(item) || !isObject(item.message)) {
      skipped++;
      continue;
    }
    const message = item.message;
    if (isObject(item.reasoning) && typeof item.reasoning.text === 'string' && !isBlank(item.reasoning.text)) {
      run.addThinking(item.reasoning.text);
    }
    switch (message.role) {
      case 'user':
        reader.read('user', message.content, undefined);
        break;
      case 'thinking':
        run.addThinking(contentText(message.content));
        break;
      case 'system':
        reader.read('system', message.content, undefined);
        break;
      case 'assistant': {
        reader.read('assistant', message.content, undefined);
        const states = Array.isArray(item.toolCallStates) ? item.toolCallStates : [];
        for (const call of Array.isArray(message.toolCalls) ? message.toolCalls : []) {
          if (!isObject(call)) continue;
          const fn = isObject(call.function) ? call.function : {};
          reader.call(undefined, call.id, fn.name, argumentsText(fn.arguments));
          const state = states.find((s) => isObject(s) && s.toolCallId === call.id);
          if (isObject(state) && state.output !== undefined) reader.result(undefined, call.id, fn.name, continueOutput(state.output));
        }
        break;
      }
      case 'tool':
        // Results given as messages of their own, when no state holds them.
        if (typeof message.toolCallId !== 'string' || !states(document.history, message.toolCallId)) {
          reader.result(undefined, message.toolCallId, undefined, message.content);
        }
        break;
    }
  }
  run.flushThinking(undefined);
  const title = typeof document.title === 'string' && !CONTINUE_UNTITLED.has(trimWs(document.title)) ? document.title : '';
  return run.result(filePath, skipped, { explicitTitle: title });
}

// Continue's tool output is a list of context items: {name, content}.
function continueOutput(output: unknown): string {
  if (!Array.isArray(output)) return resultText(output);
  return output
    .map((entry) => (isObject(entry) && typeof entry.content === 'string' ? entry.content : resultText(entry)))
    .filter((s) => s.length > 0)
    .join('\n');
}

function states(history: unknown[], id: string): boolean {
  return history.some(
    (item) =>
      isObject(item) &&
      Array.isArray(item.toolCallStates) &&
      item.toolCallStates.some((s) => isObject(s) && s.toolCallId === id && s.output !== undefined),
  );
}

// ---------------------------------------------------------------------------
// Amp: {id, title, created, env.initial.trees, messages: [{role, content}]}.

export function parseAmp(text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  const document = parseDocument(text);
  if (!document || !Array.isArray(document.messages)) return empty(document ? 0 : 1);
  const run = new MessageRun('amp', options?.media);
  const reader = new BlockReader(run, { cleanUser: cleanUserText });
  run.range.note(document.created);
  const env = isObject(document.env) && isObject(document.env.initial) ? document.env.initial : {};
  const trees = Array.isArray(env.trees) ? env.trees : [];
  for (const tree of trees) {
    if (isObject(tree)) run.takeCwd(folderFromUri(tree.uri) || undefined);
  }
  let skipped = 0;
  for (const message of document.messages) {
    if (!isObject(message)) {
      skipped++;
      continue;
    }
    const meta = isObject(message.meta) ? message.meta : {};
    const ts = run.range.note(meta.sentAt ?? message.timestamp);
    const role = message.role === 'user' ? 'user' : message.role === 'assistant' ? 'assistant' : undefined;
    if (!role) continue;
    reader.read(role, message.content, ts);
  }
  run.flushThinking(run.range.last);
  return run.result(filePath, skipped, { explicitTitle: typeof document.title === 'string' ? document.title : '' });
}
