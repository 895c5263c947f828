// Claude Code session files: one JSON record per line. User and assistant
// turns, a tool message per tool call and per tool result; compaction
// summaries, local command output, refusals and failed requests as system
// notes; meta turns and other context the agent added as injected-context
// notes; slash commands as the user typed them; and the explicit title: the
// user's own name for the session ("custom-title") over the generated one
// ("ai-title"), and either over the summary the agent wrote of it.

import { MessageRun } from '../model/messageRun';
import {
  buildMessage,
  collapseWs,
  compactJson,
  contentText,
  exitCodeInText,
  extractCodeBlocks,
  forEachJsonObject,
  injectedContextText,
  isBlank,
  isInjectedOnly,
  isObject,
  isPresent,
  stripInjectedContext,
  textOf,
  toolFailure,
  trimWs,
  type JsonObject,
  type ToolFailure,
} from '../model/rules';
import { replaceElements, type ElementSyntax } from '../model/elements';
import type { AgentId, MessageRole, ParseOptions, ParseResult } from '../model/session';
import { BlockReader, contentBlocks, type BlockDialect } from './contentBlocks';
import { anthropicUsage } from './usage';

const PREFIX = 'claude';

// Slash commands are logged as user turns made of these elements (the
// command, its echo, its arguments, a local command's output). A session is
// never titled by them.
const COMMAND_NAMES =
  'command-name|command-message|command-args|command-contents|local-command-stdout|local-command-stderr';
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
// ("/model opus") with the text a custom command expands to, or the output a
// local command printed.
export type CommandTurn = { kind: 'command' | 'output'; text: string; contents?: string };

// A command's contents are logged as written or as a JSON object with a text.
function commandContents(value: string): string {
  if (!value.startsWith('{')) return value;
  try {
    const parsed: unknown = JSON.parse(value);
    if (isObject(parsed) && typeof parsed.text === 'string') return trimWs(parsed.text);
  } catch {
    // Not JSON: the text as written.
  }
  return value;
}

export function commandTurn(text: string): CommandTurn | undefined {
  if (!text.includes('<command-') && !text.includes('<local-command-')) return undefined;
  let name = '';
  let args = '';
  let contents = '';
  const outputs: string[] = [];
  const rest = replaceElements(text, COMMAND_ELEMENT, (element) => {
    const value = trimWs(element.inner);
    if (element.name === 'command-name') name = value;
    else if (element.name === 'command-args') args = value;
    else if (element.name === 'command-contents') contents = commandContents(value);
    else if (element.name !== 'command-message' && value.length > 0) outputs.push(value);
    return '';
  });
  if (!isBlank(rest)) return undefined;
  if (name.length > 0) {
    const command = name.startsWith('/') ? name : `/${name}`;
    const turn: CommandTurn = { kind: 'command', text: args.length > 0 ? `${command} ${args}` : command };
    if (contents.length > 0) turn.contents = contents;
    return turn;
  }
  return { kind: 'output', text: outputs.join('\n') };
}

// Why a request failed, in the API's own words when it gave any; never the
// raw error object ({"status":0,"headers":{}…}).
export function apiErrorNote(record: JsonObject): string {
  const content = textOf(record.content);
  if (content !== undefined && !isBlank(content)) return trimWs(content);
  for (const key of ['error', 'cause'] as const) {
    let inner: unknown = record[key];
    if (typeof inner === 'string' && !isBlank(inner)) return trimWs(inner);
    for (let depth = 0; depth < 4 && isObject(inner); depth++) {
      if (typeof inner.message === 'string' && !isBlank(inner.message)) return trimWs(inner.message);
      if (typeof inner.error === 'string' && !isBlank(inner.error)) return trimWs(inner.error);
      inner = inner.error;
    }
  }
  const error = isObject(record.error) ? record.error : {};
  const status = typeof error.status === 'number' ? error.status : record.status;
  return typeof status === 'number' && status > 0 ? `API error ${status}` : 'API error';
}

// The API declined to answer: its explanation, else its category.
function refusalNote(record: JsonObject): string {
  const explanation = textOf(record.apiRefusalExplanation);
  if (explanation !== undefined && !isBlank(explanation)) return trimWs(explanation);
  const category = textOf(record.apiRefusalCategory);
  return category !== undefined && !isBlank(category) ? `Refused (${trimWs(category)})` : 'Refused';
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
    failure: resultFailure(block),
  }),
  resultText: contentText,
  resultLimit: Infinity,
};

// A failed result's exit code is only in its text: "Exit code 2" first.
function resultFailure(block: JsonObject): ToolFailure | undefined {
  const failure = toolFailure(block);
  if (!failure) return undefined;
  const exitCode = exitCodeInText(contentText(block.content).slice(0, 200));
  return exitCode !== undefined && exitCode !== 0 ? { failed: true, exitCode } : failure;
}

export function parseClaudeCode(text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  return parseClaudeRecords('claude-code', text, filePath, options);
}

// Claude Code's forks (OpenClaude, Qoder CLI) write its records field for
// field under homes of their own; only the agent differs.
export function parseClaudeRecords(agent: AgentId, text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  const run = new MessageRun(agent, options?.media, PREFIX);
  const reader = new BlockReader(run, { dialect: CLAUDE_BLOCKS });
  // The user's own title wins over a generated one wherever either stands.
  let customTitle = '';
  let aiTitle = '';
  // Summaries by the record they end at: a resumed session's file also holds
  // the summaries of the sessions it came from, whose records are elsewhere.
  const summaries: { text: string; leaf: unknown }[] = [];
  const uuids = new Set<string>();
  // The commands shown as typed, which are no title.
  const commands = new Set<string>();

  const skippedLines = forEachJsonObject(text, (record) => {
    run.takeCwd(record.cwd);
    // A sub-agent's records name the parent's session id too.
    if (record.isSidechain !== true) run.takeAgentSessionId(record.sessionId);
    const ts = run.range.note(record.timestamp);
    if (typeof record.uuid === 'string') uuids.add(record.uuid);

    if (record.type === 'custom-title' && typeof record.customTitle === 'string' && !isBlank(record.customTitle)) {
      customTitle = trimWs(record.customTitle);
      return;
    }
    if (record.type === 'ai-title' && typeof record.aiTitle === 'string' && !isBlank(record.aiTitle)) {
      aiTitle = trimWs(record.aiTitle);
      return;
    }
    if (record.type === 'summary' && typeof record.summary === 'string') {
      if (!isBlank(record.summary)) summaries.push({ text: trimWs(record.summary), leaf: record.leafUuid });
      run.push(buildMessage({ id: `${PREFIX}-summary-${run.count}`, role: 'system', text: record.summary, timestamp: ts }));
      return;
    }

    if (record.type === 'system' && (record.subtype === 'api_error' || record.subtype === 'error')) {
      run.pushNote(apiErrorNote(record), ts);
      return;
    }
    if (record.type === 'system' && record.subtype === 'api_refusal') {
      run.pushNote(refusalNote(record), ts);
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
    if (role === 'user' && record.isCompactSummary === true) role = 'system';
    let injected = role === 'user' && record.isMeta === true;
    const firstOfRecord = run.count;
    const blocks = contentBlocks(message.content);
    let recordText = reader.readBlocks(role, blocks, ts);
    // Kept whole, as the agent wrote it.
    const thinking = run.takeThinking(Infinity);
    let commandContentsNote: string | undefined;
    if (role === 'user' && !injected) {
      const command = commandTurn(recordText);
      if (command?.kind === 'command') {
        recordText = command.text;
        commandContentsNote = command.contents;
        commands.add(recordText);
      } else if (command) {
        recordText = command.text;
        role = 'system';
      } else if (recordText.length > 0 && isInjectedOnly(recordText)) injected = true;
    }
    if (injected) {
      role = 'system';
      recordText = injectedContextText(recordText);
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
          kind: injected ? 'injected-context' : undefined,
          codeBlocks: extractCodeBlocks(recordText),
        }),
      );
    }
    if (commandContentsNote !== undefined) run.pushNote(commandContentsNote, ts);
    // One API response is logged as one record per content block, each with
    // the response's usage: it counts once, by the response's id.
    if (role === 'assistant') {
      const responseId = typeof message.id === 'string' ? message.id : undefined;
      run.noteUsage(anthropicUsage(message.usage, message.model, responseId, record.requestId), responseId, firstOfRecord);
    }
  });

  // The newest summary of this file's own records names the session.
  let summaryTitle = '';
  for (const summary of summaries) {
    if (typeof summary.leaf !== 'string' || uuids.has(summary.leaf)) summaryTitle = summary.text;
  }
  return run.result(filePath, skippedLines, {
    explicitTitle: customTitle || aiTitle || summaryTitle,
    titleText: (text) => (commands.has(text) ? '' : claudeTitleText(text)),
  });
}
