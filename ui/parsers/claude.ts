// Claude Code session files: one JSON record per line. User and assistant
// turns, a tool message per tool call and per tool result; compaction
// summaries, meta turns, local command output and failed requests as system
// notes; slash commands as the user typed them; and the explicit title: the user's own name for
// the session ("custom-title") over the generated one ("ai-title").

import { MessageRun } from '../model/messageRun';
import {
  buildMessage,
  collapseWs,
  compactJson,
  contentText,
  errorText,
  extractCodeBlocks,
  firstPresent,
  forEachJsonObject,
  isBlank,
  isObject,
  isPresent,
  stripInjectedContext,
  textOf,
  trimWs,
} from '../model/rules';
import { replaceElements, type ElementSyntax } from '../model/elements';
import type { MessageRole, ParseOptions, ParseResult } from '../model/session';
import { BlockReader, contentBlocks, type BlockDialect } from './contentBlocks';
import { anthropicUsage } from './usage';

const PREFIX = 'claude';

// Slash commands are logged as user turns made of these elements (the
// command, its echo, its arguments, a local command's output). A session is
// never titled by them.
const COMMAND_NAMES = 'command-name|command-message|command-args|local-command-stdout|local-command-stderr';
const COMMAND_ELEMENT: ElementSyntax = {
  opening: new RegExp(`<(${COMMAND_NAMES})\\b`, 'gi'),
  attributes: true,
  closing: new RegExp(`<\\/(${COMMAND_NAMES})>`, 'gi'),
  name: (match) => match[1].toLowerCase(),
};

export function claudeTitleText(text: string): string {
  const stripped = stripInjectedContext(text);
  return collapseWs(stripped.includes('<') ? replaceElements(stripped, COMMAND_ELEMENT, () => ' ') : stripped);
}

// A user text made only of command markup: the command as the user typed it
// ("/model opus"), or the output a local command printed.
export type CommandTurn = { kind: 'command' | 'output'; text: string };

export function commandTurn(text: string): CommandTurn | undefined {
  if (!text.includes('<command-') && !text.includes('<local-command-')) return undefined;
  let name = '';
  let args = '';
  const outputs: string[] = [];
  const rest = replaceElements(text, COMMAND_ELEMENT, (element) => {
    const value = trimWs(element.inner);
    if (element.name === 'command-name') name = value;
    else if (element.name === 'command-args') args = value;
    else if (element.name !== 'command-message' && value.length > 0) outputs.push(value);
    return '';
  });
  if (!isBlank(rest)) return undefined;
  if (name.length > 0) {
    const command = name.startsWith('/') ? name : `/${name}`;
    return { kind: 'command', text: args.length > 0 ? `${command} ${args}` : command };
  }
  return { kind: 'output', text: outputs.join('\n') };
}

// The block spellings the agent writes. A record holds one thinking block
// as a rule; of more, the last counts. Thinking and tool results are kept
// whole.
const CLAUDE_BLOCKS: BlockDialect = {
  kindOf(type) {
    switch (type) {
      case 'thinking':
        return 'thinking';
      case 'tool_use':
        return 'call';
      case 'tool_result':
        return 'result';
      default:
        return undefined;
    }
  },
  text(others) {
    const texts: string[] = [];
    for (const block of others) if (isObject(block) && block.type === 'text' && typeof block.text === 'string') texts.push(block.text);
    return texts.join('\n');
  },
  thought: (block) => textOf(block.thinking),
  lastThoughtOnly: true,
  call: (block) => ({ id: block.id, name: textOf(block.name) ?? 'tool', input: compactJson(isPresent(block.input) ? block.input : undefined) }),
  result: (block, callNames) => ({
    name: (typeof block.tool_use_id === 'string' ? callNames.get(block.tool_use_id) : undefined) ?? 'tool result',
    content: block.content,
  }),
  resultText: contentText,
  resultLimit: Infinity,
};

export function parseClaudeCode(text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  const run = new MessageRun('claude-code', options?.media, PREFIX);
  const reader = new BlockReader(run, { dialect: CLAUDE_BLOCKS });
  // The user's own title wins over a generated one wherever either stands.
  let customTitle = '';
  let aiTitle = '';
  // The commands shown as typed, which are no title.
  const commands = new Set<string>();

  const skippedLines = forEachJsonObject(text, (record) => {
    run.takeCwd(record.cwd);
    const ts = run.range.note(record.timestamp);

    if (record.type === 'custom-title' && typeof record.customTitle === 'string' && !isBlank(record.customTitle)) {
      customTitle = trimWs(record.customTitle);
      return;
    }
    if (record.type === 'ai-title' && typeof record.aiTitle === 'string' && !isBlank(record.aiTitle)) {
      aiTitle = trimWs(record.aiTitle);
      return;
    }
    if (record.type === 'summary' && typeof record.summary === 'string') {
      run.push(buildMessage({ id: `${PREFIX}-summary-${run.count}`, role: 'system', text: record.summary, timestamp: ts }));
      return;
    }

    if (record.type === 'system' && (record.subtype === 'api_error' || record.subtype === 'error')) {
      // Why a turn failed.
      const content = textOf(record.content);
      const note = content !== undefined && !isBlank(content) ? content : errorText(firstPresent(record, 'error', 'cause'));
      if (!isBlank(note)) run.pushNote(trimWs(note), ts);
      return;
    }

    const message = record.message;
    if (!isObject(message)) {
      run.pushGeneric(record);
      return;
    }

    let role: MessageRole | undefined = message.role === 'user' ? 'user' : message.role === 'assistant' ? 'assistant' : undefined;
    if (!role) return;
    // Compaction summaries and the agent's own meta turns were never typed.
    if (role === 'user' && (record.isCompactSummary === true || record.isMeta === true)) role = 'system';
    const firstOfRecord = run.count;
    const blocks = contentBlocks(message.content);
    let recordText = reader.readBlocks(role, blocks, ts);
    // Kept whole, as the agent wrote it.
    const thinking = run.takeThinking(Infinity);
    if (role === 'user') {
      const command = commandTurn(recordText);
      if (command?.kind === 'command') {
        recordText = command.text;
        commands.add(recordText);
      } else if (command) {
        recordText = command.text;
        role = 'system';
      }
    }
    // Image blocks of the record go with the record's own message, under the
    // id it is about to get.
    const { images, found } = run.collect(blocks);
    if (recordText.length > 0 || thinking !== undefined || found > 0) {
      run.push(
        buildMessage({
          id: run.nextId(),
          role,
          text: recordText,
          timestamp: ts,
          thinking,
          images,
          codeBlocks: extractCodeBlocks(recordText),
        }),
      );
    }
    // One API response is logged as one record per content block, each with
    // the response's usage: it counts once, by the response's id.
    if (role === 'assistant') {
      const responseId = typeof message.id === 'string' ? message.id : undefined;
      run.noteUsage(anthropicUsage(message.usage, message.model), responseId, firstOfRecord);
    }
  });

  return run.result(filePath, skippedLines, {
    explicitTitle: customTitle || aiTitle,
    titleText: (text) => (commands.has(text) ? '' : claudeTitleText(text)),
  });
}
