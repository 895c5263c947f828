// Grok: one folder per session below its working directory's folder, with
// chat_history.jsonl (the transcript, typed records without times) and
// summary.json beside it (id and folder under `info`, the generated title,
// creation and update times, the current model).

import { MessageRun } from '../model/messageRun';
import { cleanUserText, forEachJsonObject, isBlank, isObject, sideFileObject, textOf, trimmedText, trimWs, type JsonObject } from '../model/rules';
import type { ParseOptions, ParseResult } from '../model/session';
import { BlockReader } from './contentBlocks';
import { hermesToolCalls } from './databaseDocuments';

interface GrokSummary {
  title?: string;
  cwd?: string;
  created?: unknown;
  updated?: unknown;
}

export function grokSummary(text: string | undefined): GrokSummary {
  const value = sideFileObject(text);
  if (!value) return {};
  const info = isObject(value.info) ? value.info : {};
  return {
    title: trimmedText(value.generated_title) ?? trimmedText(value.session_summary),
    cwd: trimmedText(info.cwd),
    created: value.created_at,
    updated: value.last_active_at ?? value.updated_at,
  };
}

// Text of a record's content: a text, or blocks with text.
function contentOf(value: unknown): string {
  if (typeof value === 'string') return value;
  if (!Array.isArray(value)) return '';
  const texts: string[] = [];
  for (const block of value) {
    if (typeof block === 'string') texts.push(block);
    else if (isObject(block) && typeof block.text === 'string') texts.push(block.text);
  }
  return texts.join('\n');
}

export function parseGrok(text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  const run = new MessageRun('grok', options?.media);
  const reader = new BlockReader(run, { cleanUser: cleanUserText });
  const summary = grokSummary(options?.sidecarText);
  run.takeCwd(summary.cwd);
  run.range.note(summary.created);
  const skipped = forEachJsonObject(text, (record: JsonObject) => {
    switch (record.type) {
      case 'user': {
        // A user record with a reason was not typed: project instructions
        // are context; an interjection is what the user sent mid-turn.
        const reason = textOf(record.synthetic_reason);
        if (reason !== undefined && reason !== 'interjection') return;
        const body = cleanUserText(contentOf(record.content));
        if (body.length > 0) run.pushUser(body, undefined);
        return;
      }
      case 'reasoning': {
        const thought = contentOf(record.summary);
        if (!isBlank(thought)) run.addThinking(trimWs(thought));
        return;
      }
      case 'assistant': {
        const body = trimWs(contentOf(record.content));
        if (body.length > 0 || !isBlank(run.pendingThinking)) run.pushAssistant(body, undefined);
        for (const call of hermesToolCalls(record.tool_calls)) reader.call(undefined, call.id, call.name, call.input);
        return;
      }
      case 'tool_result':
        reader.result(undefined, record.tool_call_id, record.name, contentOf(record.content));
        return;
      case 'backend_tool_call': {
        const name = trimmedText(record.name) ?? trimmedText(record.tool_name) ?? 'server tool';
        run.pushTool(undefined, name, textOf(record.arguments) ?? '', contentOf(record.content ?? record.output));
        return;
      }
    }
  });
  run.range.note(summary.updated);
  run.flushThinking(run.range.last);
  return run.result(filePath, skipped, { explicitTitle: summary.title });
}
