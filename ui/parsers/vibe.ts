// Mistral Vibe: one folder per session holding messages.jsonl (OpenAI-style
// messages, appended, the system prompt left out) and meta.json (title,
// working directory, start and end, the session's token totals). The lines
// carry no times of their own.

import { MessageRun } from '../model/messageRun';
import { cleanUserText, firstPresent, forEachJsonObject, isBlank, isObject, sideFileObject, textOf, trimWs, type JsonObject } from '../model/rules';
import type { MessageUsage, ParseOptions, ParseResult } from '../model/session';
import { BlockReader, resultText } from './contentBlocks';
import { readHermesMessage } from './databaseDocuments';
import { usageOf } from './usage';

interface VibeMeta {
  title?: string;
  cwd?: string;
  start?: unknown;
  end?: unknown;
  usage?: MessageUsage;
}

function count(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0 ? value : undefined;
}

export function vibeMeta(text: string | undefined): VibeMeta {
  const value = sideFileObject(text);
  if (!value) return {};
  const title = textOf(value.title);
  const environment = isObject(value.environment) ? value.environment : {};
  const cwd = textOf(environment.working_directory);
  const stats = isObject(value.stats) ? value.stats : {};
  return {
    title: title !== undefined && !isBlank(title) ? trimWs(title) : undefined,
    cwd: cwd !== undefined && !isBlank(cwd) ? cwd : undefined,
    start: value.start_time,
    end: value.end_time,
    usage: usageOf({
      model: textOf(firstPresent(value, 'model', 'active_model')),
      inputTokens: count(stats.session_prompt_tokens),
      outputTokens: count(stats.session_completion_tokens),
    }),
  };
}

export function parseVibe(text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  const run = new MessageRun('vibe', options?.media);
  const reader = new BlockReader(run, { cleanUser: cleanUserText });
  const meta = vibeMeta(options?.sidecarText);
  run.takeCwd(meta.cwd);
  run.range.note(meta.start);
  const skipped = forEachJsonObject(text, (record: JsonObject) => {
    // Context the harness added is no prompt.
    if (record.injected === true && record.role === 'user') return;
    // A tool message names its tool in `name`.
    if (record.role === 'tool') reader.result(undefined, record.tool_call_id, record.name, textOf(record.content) ?? resultText(record.content));
    else readHermesMessage(run, reader, record, undefined);
  });
  run.range.note(meta.end);
  run.flushThinking(run.range.last);
  // Only the session's totals are kept: they go with its last reply.
  if (meta.usage) {
    for (let i = run.messages.length - 1; i >= 0; i--) {
      if (run.messages[i].role === 'assistant') {
        run.messages[i].usage = meta.usage;
        break;
      }
    }
  }
  return run.result(filePath, skipped, { explicitTitle: meta.title });
}
