// Messages: the text of a record's content, its code blocks, and messages
// built with their members in the model's order.

import type { ImageCollector } from './images';
import { firstPresent, isObject, isPresent, isSet } from './json';
import { trimWs } from './text';
import { normalizeTimestamp } from './time';
import type { CodeBlock, MessageImage, MessageRole, SessionMessage } from './session';

export function contentText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (Array.isArray(value)) {
    const parts: string[] = [];
    for (const element of value) {
      if (typeof element === 'string') parts.push(element);
      else if (isObject(element)) {
        if (typeof element.text === 'string') parts.push(element.text);
        else if (typeof element.content === 'string') parts.push(element.content);
        else if (typeof element.input === 'string') parts.push(element.input);
      }
    }
    return parts.join('\n');
  }
  if (isObject(value)) return typeof value.text === 'string' ? value.text : '';
  return '';
}

const FENCE = /```([^`\n]*)\n([\s\S]*?)```/g;

// Most messages hold no code: they share one empty, frozen list rather than
// each keeping its own.
export const NO_CODE_BLOCKS: CodeBlock[] = Object.freeze([]) as unknown as CodeBlock[];

export function extractCodeBlocks(text: string): CodeBlock[] {
  if (!text.includes('```')) return NO_CODE_BLOCKS;
  const blocks: CodeBlock[] = [];
  FENCE.lastIndex = 0;
  for (let match = FENCE.exec(text); match; match = FENCE.exec(text)) {
    const lang = trimWs(match[1]);
    blocks.push({ lang: lang.length > 0 ? lang : 'text', code: match[2] });
  }
  return blocks;
}

// A message whose code blocks may be left out (there are none).
export type MessageFields = Omit<SessionMessage, 'codeBlocks'> & { codeBlocks?: CodeBlock[] };

// Builds a message with its members in the model's order; absent optional
// members are left out and an empty image list is dropped.
export function buildMessage(fields: MessageFields): SessionMessage {
  const message: Record<string, unknown> = { id: fields.id, role: fields.role, text: fields.text };
  if (fields.timestamp !== undefined) message.timestamp = fields.timestamp;
  if (fields.toolName !== undefined) message.toolName = fields.toolName;
  if (fields.toolInput !== undefined) message.toolInput = fields.toolInput;
  if (fields.thinking !== undefined) message.thinking = fields.thinking;
  if (fields.images && fields.images.length > 0) message.images = fields.images;
  if (fields.usage !== undefined) message.usage = fields.usage;
  if (fields.failed === true) message.failed = true;
  if (fields.exitCode !== undefined) message.exitCode = fields.exitCode;
  if (fields.kind !== undefined) message.kind = fields.kind;
  message.codeBlocks = fields.codeBlocks ?? NO_CODE_BLOCKS;
  return message as unknown as SessionMessage;
}

export const GENERIC_ROLES: ReadonlyMap<string, MessageRole> = new Map<string, MessageRole>([
  ['user', 'user'],
  ['human', 'user'],
  ['assistant', 'assistant'],
  ['ai', 'assistant'],
  ['model', 'assistant'],
  ['tool', 'tool'],
  ['system', 'system'],
]);

// Maps a record of the plain {role, content} shape to a message with the id
// "generic-n"; the caller renames it and advances its counter.
export function genericMessage(
  record: unknown,
  n: number,
  collector?: ImageCollector,
  imagePrefix?: string,
): SessionMessage | null {
  if (!isObject(record)) return null;
  const message = isObject(record.message) ? record.message : record;
  if (typeof message.role !== 'string') return null;
  const role = GENERIC_ROLES.get(message.role.toLowerCase());
  if (!role) return null;
  let content = firstPresent(message, 'content', 'text');
  if (content === undefined) content = isPresent(record.text) ? record.text : undefined;
  const text = contentText(content);
  let images: MessageImage[] = [];
  let found = 0;
  if (collector) {
    const collected = collector.collectContent(content, imagePrefix ?? `generic-${n}`);
    images = collected.images;
    found = collected.found;
  }
  if (text.length === 0 && !isSet(message.tool_calls) && !isSet(message.toolCall) && found === 0) return null;
  let stamp = firstPresent(message, 'timestamp', 'created_at');
  if (stamp === undefined) stamp = isPresent(record.timestamp) ? record.timestamp : undefined;
  return buildMessage({
    id: `generic-${n}`,
    role,
    text,
    timestamp: normalizeTimestamp(stamp),
    images,
    codeBlocks: extractCodeBlocks(text),
  });
}
