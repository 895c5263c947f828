// Content blocks in the shape most agents borrowed from the Anthropic API
// (text, thinking, tool_use, tool_result, image), with the spellings that
// Pi, Amp and the Cline family use for the same things. One record's blocks
// become its text message plus a tool message per call and per result. An
// agent whose logs spell their blocks in their own way (Claude Code, Cursor)
// gives the reader its dialect.

import { MessageRun } from '../model/messageRun';
import { compactJson, contentText, isBlank, isObject, isPresent, toolFailure, type JsonObject, type ToolFailure } from '../model/rules';
import { TOOL_OUTPUT_LIMIT, type MessageRole } from '../model/session';

export interface BlockOptions {
  // Turns the text of a user record into what the user typed.
  cleanUser?: (text: string) => string;
  // A whole text block of a user record that is only context the agent
  // added, left out before the texts are joined.
  injectedBlock?: (text: string) => boolean;
  // How the agent's logs spell their blocks; defaults to every spelling the
  // newer agents use.
  dialect?: BlockDialect;
}

// The blocks the reader acts on; every other block belongs to the record's
// text.
export type BlockKind = 'thinking' | 'call' | 'result';

export interface ToolCallBlock {
  id: unknown;
  name: string;
  input: string;
}

export interface ToolResultBlock {
  name: string;
  content: unknown;
  // Set when the result says its call failed.
  failure?: ToolFailure;
}

// How one family of logs writes its blocks: which block is which, and how a
// block's members read. The older agents' logs each have their own; their
// sessions read as they always have.
export interface BlockDialect {
  kindOf(type: unknown): BlockKind | undefined;
  // The record's text from its other blocks, in order.
  text(others: readonly unknown[], role: MessageRole, options: BlockOptions): string;
  thought(block: JsonObject): string | undefined;
  // Of a record's thinking blocks only the last counts, rather than all of
  // them joined.
  lastThoughtOnly: boolean;
  call(block: JsonObject): ToolCallBlock;
  // The result's tool name, given the names of the calls so far, and its
  // content.
  result(block: JsonObject, callNames: ReadonlyMap<string, string>): ToolResultBlock;
  resultText(content: unknown): string;
  // Units of a result's text kept.
  resultLimit: number;
}

function firstText(block: JsonObject, ...keys: string[]): string | undefined {
  for (const key of keys) if (typeof block[key] === 'string') return block[key] as string;
  return undefined;
}

// The text of a tool result in any of the shapes the agents write: a plain
// string, a list of blocks, or an object around one of them.
export function resultText(value: unknown): string {
  if (typeof value === 'string' || Array.isArray(value)) return contentText(value);
  if (isObject(value)) {
    for (const key of ['output', 'result', 'content', 'text', 'stdout']) {
      if (isPresent(value[key])) return resultText(value[key]);
    }
    return compactJson(value);
  }
  return value === undefined || value === null ? '' : compactJson(value);
}

function nameOr(name: unknown, fallback: string): string {
  return typeof name === 'string' && name.length > 0 ? name : fallback;
}

// A tool call's input: a text as it is, anything else as compact JSON.
function inputText(input: unknown): string {
  return typeof input === 'string' ? input : compactJson(isPresent(input) ? input : undefined);
}

// Every spelling the newer agents use, Pi, Amp and the Cline family among them.
export const SHARED_DIALECT: BlockDialect = {
  kindOf(type) {
    switch (type) {
      case 'thinking':
      case 'reasoning':
        return 'thinking';
      case 'tool_use':
      case 'toolCall':
      case 'tool_call':
        return 'call';
      case 'tool_result':
      case 'toolResult':
        return 'result';
      default:
        return undefined;
    }
  },
  text(others, role, options) {
    const texts: string[] = [];
    for (const block of others) {
      if (typeof block === 'string') texts.push(block);
      else if (isObject(block) && block.type === 'text' && typeof block.text === 'string') {
        if (role !== 'user' || !options.injectedBlock?.(block.text)) texts.push(block.text);
      }
    }
    return texts.join('\n');
  },
  thought: (block) => firstText(block, 'thinking', 'text', 'reasoning'),
  lastThoughtOnly: false,
  call: (block) => ({ id: block.id, name: nameOr(block.name, 'tool'), input: inputText(firstPresentOf(block, 'input', 'arguments', 'args')) }),
  result(block, callNames) {
    const id = firstPresentOf(block, 'tool_use_id', 'toolUseID', 'toolCallId', 'id');
    const known = typeof id === 'string' ? callNames.get(id) : undefined;
    return {
      name: known ?? nameOr(block.name, 'tool result'),
      content: firstPresentOf(block, 'content', 'output', 'run'),
      failure: toolFailure(block),
    };
  },
  resultText,
  resultLimit: TOOL_OUTPUT_LIMIT,
};

// The list of blocks a record's content stands for: a text is one text block.
export function contentBlocks(content: unknown): unknown[] {
  return typeof content === 'string' ? [{ type: 'text', text: content }] : Array.isArray(content) ? content : [];
}

export class BlockReader {
  // Tool-call id to tool name, so results can name their tool.
  readonly toolNames = new Map<string, string>();
  private readonly dialect: BlockDialect;

  constructor(
    readonly run: MessageRun,
    private readonly options: BlockOptions = {},
  ) {
    this.dialect = options.dialect ?? SHARED_DIALECT;
  }

  call(ts: string | undefined, id: unknown, name: unknown, input: unknown): void {
    this.pushCall(ts, { id, name: nameOr(name, 'tool'), input: inputText(input) });
  }

  result(ts: string | undefined, id: unknown, name: unknown, content: unknown): void {
    const known = typeof id === 'string' ? this.toolNames.get(id) : undefined;
    this.pushResult(ts, { name: known ?? nameOr(name, 'tool result'), content }, resultText(content), TOOL_OUTPUT_LIMIT);
  }

  // Reads one record's content (a string or a list of blocks) in `role`.
  read(role: MessageRole, content: unknown, ts: string | undefined): void {
    const blocks = contentBlocks(content);
    this.pushText(role, this.readBlocks(role, blocks, ts), blocks, ts);
  }

  // The tool calls and results among the blocks become tool messages and
  // their thinking waits in the run for the reply; returns the record's
  // text, whose message is the caller's.
  readBlocks(role: MessageRole, blocks: readonly unknown[], ts: string | undefined): string {
    const { dialect } = this;
    const others: unknown[] = [];
    let lastThought: string | undefined;
    for (const block of blocks) {
      const kind = isObject(block) ? dialect.kindOf(block.type) : undefined;
      if (kind === undefined) {
        others.push(block);
        continue;
      }
      const known = block as JsonObject;
      if (kind === 'thinking') {
        const thought = dialect.thought(known);
        if (dialect.lastThoughtOnly) lastThought = thought ?? lastThought;
        else if (thought !== undefined && thought.length > 0) this.run.addThinking(thought);
      } else if (kind === 'call') this.pushCall(ts, dialect.call(known));
      else {
        const result = dialect.result(known, this.toolNames);
        this.pushResult(ts, result, dialect.resultText(result.content), dialect.resultLimit);
      }
    }
    if (lastThought !== undefined && lastThought.length > 0) this.run.addThinking(lastThought);
    return dialect.text(others, role, this.options);
  }

  private pushCall(ts: string | undefined, call: ToolCallBlock): void {
    if (typeof call.id === 'string') this.toolNames.set(call.id, call.name);
    this.run.pushTool(ts, call.name, call.input, '');
  }

  private pushResult(ts: string | undefined, result: ToolResultBlock, text: string, limit: number): void {
    const { images } = this.run.collect(result.content);
    this.run.pushTool(ts, result.name, '', text, images, limit, result.failure);
  }

  // The record's own message: its text, its images and, for the assistant,
  // the thinking that came before it.
  pushText(role: MessageRole, joined: string, imageSource: unknown, ts: string | undefined): void {
    const { images, found } = this.run.collect(imageSource);
    if (role === 'assistant') {
      // A turn of only thinking and tool calls keeps its thinking.
      if (joined.length > 0 || found > 0 || !isBlank(this.run.pendingThinking)) this.run.pushAssistant(joined, ts, images);
      return;
    }
    const text = role === 'user' && this.options.cleanUser ? this.options.cleanUser(joined) : joined;
    if (text.length === 0 && found === 0) return;
    if (role === 'user') this.run.pushUser(text, ts, images);
    else this.run.pushNote(text, ts);
  }
}

export function firstPresentOf(object: JsonObject, ...keys: string[]): unknown {
  for (const key of keys) if (isPresent(object[key])) return object[key];
  return undefined;
}

// Entries of a log that form a tree by id and parent id: the ids on the
// branch that ends at the last entry `isLeaf` accepts. Undefined when the
// log keeps no tree (no entry names a parent), so every entry counts.
export function activeBranch<T>(
  entries: readonly T[],
  idOf: (entry: T) => string | undefined,
  parentOf: (entry: T) => string | undefined,
  isLeaf: (entry: T) => boolean,
): Set<string> | undefined {
  const parents = new Map<string, string | undefined>();
  let leaf: string | undefined;
  let linked = false;
  for (const entry of entries) {
    const id = idOf(entry);
    if (id === undefined) continue;
    linked ||= parentOf(entry) !== undefined;
    // A repeated id keeps its first parent: later fragments of one record.
    if (!parents.has(id)) parents.set(id, parentOf(entry));
    if (isLeaf(entry)) leaf = id;
  }
  // Entries with ids but no parents are a plain list.
  if (leaf === undefined || !linked) return undefined;
  const branch = new Set<string>();
  for (let id: string | undefined = leaf; id !== undefined && !branch.has(id); id = parents.get(id)) {
    branch.add(id);
    if (!parents.has(id)) break;
  }
  return branch;
}
