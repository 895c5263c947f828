// Content blocks in the shape most agents borrowed from the Anthropic API
// (text, thinking, tool_use, tool_result, image), with the spellings that
// Pi, Amp and the Cline family use for the same things. One record's blocks
// become its text message plus a tool message per call and per result.

import { MessageRun } from '../model/messageRun';
import { compactJson, contentText, isBlank, isObject, isPresent, type JsonObject } from '../model/rules';
import type { MessageRole } from '../model/session';

export interface BlockOptions {
  // Turns the text of a user record into what the user typed.
  cleanUser?: (text: string) => string;
  // A whole text block of a user record that is only context the agent
  // added, left out before the texts are joined.
  injectedBlock?: (text: string) => boolean;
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

export class BlockReader {
  // Tool-call id to tool name, so results can name their tool.
  readonly toolNames = new Map<string, string>();

  constructor(
    readonly run: MessageRun,
    private readonly options: BlockOptions = {},
  ) {}

  call(ts: string | undefined, id: unknown, name: unknown, input: unknown): void {
    const tool = typeof name === 'string' && name.length > 0 ? name : 'tool';
    if (typeof id === 'string') this.toolNames.set(id, tool);
    const text = typeof input === 'string' ? input : compactJson(isPresent(input) ? input : undefined);
    this.run.pushTool(ts, tool, text, '');
  }

  result(ts: string | undefined, id: unknown, name: unknown, content: unknown): void {
    const known = typeof id === 'string' ? this.toolNames.get(id) : undefined;
    const tool = known ?? (typeof name === 'string' && name.length > 0 ? name : 'tool result');
    const { images } = this.run.collect(content);
    this.run.pushTool(ts, tool, '', resultText(content), images);
  }

  // Reads one record's content (a string or a list of blocks) in `role`.
  read(role: MessageRole, content: unknown, ts: string | undefined): void {
    const blocks: unknown[] = typeof content === 'string' ? [{ type: 'text', text: content }] : Array.isArray(content) ? content : [];
    const texts: string[] = [];
    for (const block of blocks) {
      if (typeof block === 'string') {
        texts.push(block);
        continue;
      }
      if (!isObject(block)) continue;
      switch (block.type) {
        case 'text':
          if (typeof block.text !== 'string') break;
          if (role === 'user' && this.options.injectedBlock?.(block.text)) break;
          texts.push(block.text);
          break;
        case 'thinking':
        case 'reasoning': {
          const thought = firstText(block, 'thinking', 'text', 'reasoning');
          if (thought !== undefined && thought.length > 0) this.run.addThinking(thought);
          break;
        }
        case 'tool_use':
        case 'toolCall':
        case 'tool_call':
          this.call(ts, block.id, block.name, firstPresentOf(block, 'input', 'arguments', 'args'));
          break;
        case 'tool_result':
        case 'toolResult':
          this.result(
            ts,
            firstPresentOf(block, 'tool_use_id', 'toolUseID', 'toolCallId', 'id'),
            block.name,
            firstPresentOf(block, 'content', 'output', 'run'),
          );
          break;
      }
    }
    this.pushText(role, texts.join('\n'), blocks, ts);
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
