// iFlow CLI: Claude Code-like records ({uuid, parentUuid, type, cwd,
// timestamp, message}) in one session-<id>.jsonl per session. The parent
// links are streaming snapshots, not forks: a later assistant record repeats
// the tool calls of the one before, so calls are kept once by their id and
// the records are read in file order. Tool results carry Gemini CLI's
// function response inside the Claude-style block.

import { MessageRun } from '../model/messageRun';
import { cleanUserText, forEachJsonObject, isBlank, isObject, textOf, type JsonObject } from '../model/rules';
import type { ParseOptions, ParseResult } from '../model/session';
import { BlockReader, contentBlocks, resultText } from './contentBlocks';
import { anthropicUsage } from './usage';

// The words of a result block's content: the function response's output,
// else what it displays, else any text it holds.
function iflowResult(content: unknown): { text: string; failed: boolean } {
  if (!isObject(content)) return { text: resultText(content), failed: false };
  const error = content.error;
  const parts = isObject(content.responseParts) ? content.responseParts : {};
  const fn = isObject(parts.functionResponse) ? parts.functionResponse : {};
  const response = isObject(fn.response) ? fn.response : {};
  const output = textOf(response.output) ?? textOf(content.resultDisplay) ?? resultText(response);
  const errorText = typeof error === 'string' ? error : isObject(error) ? (textOf(error.message) ?? '') : '';
  const failed = !isBlank(errorText);
  return { text: failed && isBlank(output) ? errorText : output, failed };
}

export function parseIflow(text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  const run = new MessageRun('iflow', options?.media);
  const reader = new BlockReader(run, { cleanUser: cleanUserText });
  const seenCalls = new Set<string>();
  const seenResults = new Set<string>();
  const skipped = forEachJsonObject(text, (record: JsonObject) => {
    if (record.type !== 'user' && record.type !== 'assistant') return;
    if (record.isSidechain === true) return;
    run.takeCwd(record.cwd);
    const ts = run.range.note(record.timestamp);
    const message = isObject(record.message) ? record.message : {};
    const blocks: unknown[] = [];
    for (const block of contentBlocks(message.content)) {
      if (isObject(block) && block.type === 'tool_use' && typeof block.id === 'string') {
        if (seenCalls.has(block.id)) continue;
        seenCalls.add(block.id);
      }
      if (isObject(block) && block.type === 'tool_result') {
        const id = textOf(block.tool_use_id) ?? '';
        if (id.length > 0 && seenResults.has(id)) continue;
        seenResults.add(id);
        const { text: output, failed } = iflowResult(block.content);
        const name = reader.toolNames.get(id) ?? 'tool result';
        run.pushTool(ts, name, '', output, undefined, undefined, failed || block.is_error === true ? { failed: true } : undefined);
        continue;
      }
      blocks.push(block);
    }
    const role = record.type === 'assistant' ? 'assistant' : 'user';
    const first = run.count;
    reader.pushText(role, reader.readBlocks(role, blocks, ts), blocks, ts);
    if (role === 'assistant') run.noteUsage(anthropicUsage(message.usage, message.model), textOf(record.uuid), first);
  });
  run.flushThinking(run.range.last);
  return run.result(filePath, skipped);
}

