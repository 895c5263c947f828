// Claude Code session files: one JSON record per line. User and assistant
// turns, a tool message per tool call and per tool result, compaction
// summaries as system notes, and the explicit title: the user's own name for
// the session ("custom-title") over the generated one ("ai-title").

import { ImageCollector } from '../model/images';
import {
  TimestampRange,
  assembleSession,
  buildMessage,
  collapseWs,
  compactJson,
  contentText,
  cutUnits,
  extractCodeBlocks,
  forEachJsonLine,
  genericMessage,
  isBlank,
  isObject,
  isPresent,
  stripInjectedContext,
  trimWs,
} from '../model/rules';
import { TOOL_INPUT_LIMIT, type ParseOptions, type ParseResult, type SessionMessage } from '../model/session';

const PREFIX = 'claude';

// Slash commands are logged as user turns made of these elements (the
// command, its echo, its arguments, a local command's output). They stay in
// the text shown, but a session is never titled by them.
const COMMAND_ELEMENT = /<(command-name|command-message|command-args|local-command-stdout)\b[^>]*>[\s\S]*?<\/\1>/gi;

export function claudeTitleText(text: string): string {
  const stripped = stripInjectedContext(text);
  return collapseWs(stripped.includes('<') ? stripped.replace(COMMAND_ELEMENT, ' ') : stripped);
}

export function parseClaudeCode(text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  const collector = new ImageCollector(options?.media);
  const messages: SessionMessage[] = [];
  const range = new TimestampRange();
  // Tool-call id to tool name, so later results can name their tool.
  const toolNames = new Map<string, string>();
  let n = 0;
  let cwd = '';
  // The user's own title wins over a generated one wherever either stands.
  let customTitle = '';
  let aiTitle = '';

  const skippedLines = forEachJsonLine(text, (record) => {
    if (!isObject(record)) return;
    if (cwd.length === 0 && typeof record.cwd === 'string') cwd = record.cwd;
    const ts = range.note(record.timestamp);

    if (record.type === 'custom-title' && typeof record.customTitle === 'string' && !isBlank(record.customTitle)) {
      customTitle = trimWs(record.customTitle);
      return;
    }
    if (record.type === 'ai-title' && typeof record.aiTitle === 'string' && !isBlank(record.aiTitle)) {
      aiTitle = trimWs(record.aiTitle);
      return;
    }
    if (record.type === 'summary' && typeof record.summary === 'string') {
      messages.push(buildMessage({ id: `${PREFIX}-summary-${n}`, role: 'system', text: record.summary, timestamp: ts }));
      n++;
      return;
    }

    const message = record.message;
    if (!isObject(message)) {
      const generic = genericMessage(record, n, collector, `${PREFIX}-${n}`);
      if (generic) {
        generic.id = `${PREFIX}-${n}`;
        n++;
        messages.push(generic);
      }
      return;
    }

    const role = message.role === 'user' ? 'user' : message.role === 'assistant' ? 'assistant' : undefined;
    if (!role) return;
    const content = message.content;
    const blocks: unknown[] =
      typeof content === 'string' ? [{ type: 'text', text: content }] : Array.isArray(content) ? content : [];

    const texts: string[] = [];
    let thinking: string | undefined;
    for (const block of blocks) {
      if (!isObject(block)) continue;
      switch (block.type) {
        case 'text':
          if (typeof block.text === 'string') texts.push(block.text);
          break;
        case 'thinking':
          // A later thinking block of the same record replaces an earlier one.
          if (typeof block.thinking === 'string') thinking = block.thinking;
          break;
        case 'tool_use': {
          const name = typeof block.name === 'string' ? block.name : 'tool';
          if (typeof block.id === 'string') toolNames.set(block.id, name);
          messages.push(
            buildMessage({
              id: `${PREFIX}-${n}`,
              role: 'tool',
              text: '',
              timestamp: ts,
              toolName: name,
              toolInput: cutUnits(compactJson(isPresent(block.input) ? block.input : undefined), TOOL_INPUT_LIMIT),
            }),
          );
          n++;
          break;
        }
        case 'tool_result': {
          const id = `${PREFIX}-${n}`;
          n++;
          const { images } = collector.collectContent(block.content, id);
          const known = typeof block.tool_use_id === 'string' ? toolNames.get(block.tool_use_id) : undefined;
          messages.push(
            buildMessage({
              id,
              role: 'tool',
              text: contentText(block.content),
              timestamp: ts,
              toolName: known ?? 'tool result',
              images,
            }),
          );
          break;
        }
      }
    }

    // Image blocks of the record go with the record's own message, under the
    // id it is about to get.
    const recordText = texts.join('\n');
    const hasThinking = thinking !== undefined && thinking.length > 0;
    const { images, found } = collector.collectContent(blocks, `${PREFIX}-${n}`);
    if (recordText.length > 0 || hasThinking || found > 0) {
      messages.push(
        buildMessage({
          id: `${PREFIX}-${n}`,
          role,
          text: recordText,
          timestamp: ts,
          thinking: hasThinking ? thinking : undefined,
          images,
          codeBlocks: extractCodeBlocks(recordText),
        }),
      );
      n++;
    }
  });

  const session = assembleSession({
    agent: 'claude-code',
    filePath,
    messages,
    range,
    cwd,
    explicitTitle: customTitle || aiTitle,
    titleText: claudeTitleText,
  });
  return { session, warnings: [], skippedLines };
}
