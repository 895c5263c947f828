// Kiro CLI: <id>.jsonl of {kind, data} records (Prompt, AssistantMessage,
// ToolResults) beside <id>.json, which holds the session's folder, title and
// times. The records carry no times, models or token counts.

import { MessageRun } from '../model/messageRun';
import { argumentsText, cleanUserText, forEachJsonObject, isObject, sideFileObject, textOf, toolFailure, trimmedText, trimWs, type JsonObject } from '../model/rules';
import type { ParseOptions, ParseResult } from '../model/session';

interface KiroMeta {
  title?: string;
  cwd?: string;
  created?: unknown;
  updated?: unknown;
}

export function kiroMeta(text: string | undefined): KiroMeta {
  const value = sideFileObject(text);
  if (!value) return {};
  return { title: trimmedText(value.title), cwd: trimmedText(value.cwd), created: value.created_at, updated: value.updated_at };
}

// The items of a record's content: {kind, data} pairs.
function items(data: unknown): JsonObject[] {
  const content = isObject(data) ? data.content : undefined;
  return Array.isArray(content) ? content.filter(isObject) : [];
}

function itemText(list: readonly JsonObject[]): string {
  const texts: string[] = [];
  for (const item of list) {
    if (item.kind === 'text' && typeof item.data === 'string') texts.push(item.data);
  }
  return texts.join('\n');
}

export function parseKiro(text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  const run = new MessageRun('kiro', options?.media);
  const meta = kiroMeta(options?.sidecarText);
  run.takeCwd(meta.cwd);
  run.range.note(meta.created);
  const toolNames = new Map<string, string>();
  const skipped = forEachJsonObject(text, (record: JsonObject) => {
    const list = items(record.data);
    switch (record.kind) {
      case 'Prompt': {
        const body = cleanUserText(itemText(list));
        if (body.length > 0) run.pushUser(body, undefined);
        return;
      }
      case 'AssistantMessage': {
        const body = trimWs(itemText(list));
        if (body.length > 0) run.pushAssistant(body, undefined);
        for (const item of list) {
          if (item.kind !== 'toolUse' || !isObject(item.data)) continue;
          const name = trimmedText(item.data.name) ?? 'tool';
          const id = textOf(item.data.toolUseId);
          if (id !== undefined) toolNames.set(id, name);
          run.pushTool(undefined, name, argumentsText(item.data.input), '');
        }
        return;
      }
      case 'ToolResults': {
        for (const item of list) {
          if (item.kind !== 'toolResult' || !isObject(item.data)) continue;
          const result = item.data;
          const id = textOf(result.toolUseId);
          const name = (id !== undefined ? toolNames.get(id) : undefined) ?? 'tool result';
          const output = itemText(items(result));
          run.pushTool(undefined, name, '', output, undefined, undefined, toolFailure(result));
        }
        return;
      }
    }
  });
  run.range.note(meta.updated);
  return run.result(filePath, skipped, { explicitTitle: meta.title });
}
