// DeepSeek TUI (CodeWhale): one JSON document per session, {metadata: {title,
// created_at, updated_at, model, workspace, …}, messages: [{role, content:
// [blocks]}]} with Anthropic-style blocks; tool results come as user
// messages. The messages carry no times of their own.

import { MessageRun } from '../model/messageRun';
import { cleanUserText, isObject, trimmedText } from '../model/rules';
import type { ParseOptions, ParseResult } from '../model/session';
import { BlockReader, SHARED_DIALECT, type BlockDialect } from './contentBlocks';

// A tool the model's server ran is a call like any other.
const DEEPSEEK_BLOCKS: BlockDialect = {
  ...SHARED_DIALECT,
  kindOf: (type) => (type === 'server_tool_use' ? 'call' : SHARED_DIALECT.kindOf(type)),
};

export function parseDeepseekTui(text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  let document: unknown;
  try {
    document = JSON.parse(text);
  } catch {
    return { session: null, warnings: [], skippedLines: 1 };
  }
  if (!isObject(document) || !Array.isArray(document.messages)) return { session: null, warnings: [], skippedLines: 0 };
  const metadata = isObject(document.metadata) ? document.metadata : {};
  const run = new MessageRun('deepseek-tui', options?.media);
  const reader = new BlockReader(run, { cleanUser: cleanUserText, dialect: DEEPSEEK_BLOCKS });
  run.takeCwd(trimmedText(metadata.workspace));
  run.range.note(metadata.created_at);
  for (const message of document.messages) {
    if (!isObject(message)) continue;
    if (message.role === 'user' || message.role === 'assistant') reader.read(message.role, message.content, undefined);
  }
  run.range.note(metadata.updated_at);
  run.flushThinking(run.range.last);
  return run.result(filePath, 0, { explicitTitle: trimmedText(metadata.title) });
}
