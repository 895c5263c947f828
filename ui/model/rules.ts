// Rules every parser shares: reading JSON lines, flattening content,
// timestamps, titles, injected context, projects, code blocks and the common
// end of a parse (session assembly).

import { NextOccurrence, replaceElements, replaceTags, type ElementSyntax } from './elements';
import type { ImageCollector } from './images';
import {
  DEFAULT_TITLES,
  EPOCH_TIMESTAMP,
  PARSER_VERSION,
  TITLE_CUT,
  TITLE_LIMIT,
  UNKNOWN_PROJECT,
  type AgentId,
  type CodeBlock,
  type MessageImage,
  type MessageRole,
  type Session,
  type SessionMessage,
  type SessionSummaryRow,
} from './session';

// ---------------------------------------------------------------------------
// Plain values

export type JsonObject = { [key: string]: unknown };

export function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// A member is present when it exists and is not null.
export function isPresent(value: unknown): boolean {
  return value !== undefined && value !== null;
}

// The first present of the named members, whatever its type.
export function firstPresent(object: JsonObject, ...keys: string[]): unknown {
  for (const key of keys) {
    const value = object[key];
    if (value !== undefined && value !== null) return value;
  }
  return undefined;
}

// "Set": any object or array (even empty), a non-empty text, a non-zero
// number or true.
export function isSet(value: unknown): boolean {
  if (typeof value === 'object') return value !== null;
  if (typeof value === 'string') return value.length > 0;
  if (typeof value === 'number') return value !== 0 && !Number.isNaN(value);
  return value === true;
}

export function textOr(value: unknown, fallback: string): string {
  return typeof value === 'string' ? value : fallback;
}

export function textOf(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

// ---------------------------------------------------------------------------
// White space and lengths (UTF-16 code units)

// Our own white-space set, so results do not depend on the engine's trim.
const WS_CLASS = '\\t\\n\\v\\f\\r \\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff';
const LEADING_WS = new RegExp(`^[${WS_CLASS}]+`);
const TRAILING_WS = new RegExp(`[${WS_CLASS}]+$`);
const WS_RUN = new RegExp(`[${WS_CLASS}]+`, 'g');
const NON_WS = new RegExp(`[^${WS_CLASS}]`);

export function isWhiteSpaceChar(code: number): boolean {
  return (
    (code >= 0x09 && code <= 0x0d) ||
    code === 0x20 ||
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

export function trimWs(text: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && isWhiteSpaceChar(text.charCodeAt(start))) start++;
  while (end > start && isWhiteSpaceChar(text.charCodeAt(end - 1))) end--;
  return start === 0 && end === text.length ? text : text.slice(start, end);
}

export function isBlank(text: string): boolean {
  return !NON_WS.test(text);
}

export function collapseWs(text: string): string {
  return text.replace(WS_RUN, ' ').replace(LEADING_WS, '').replace(TRAILING_WS, '');
}

// The first `max` units; a cut that would split a surrogate pair drops its
// first half, so the result stays valid text.
export function cutUnits(text: string, max: number): string {
  if (text.length <= max) return text;
  let end = max;
  const last = text.charCodeAt(end - 1);
  const next = text.charCodeAt(end);
  if (last >= 0xd800 && last <= 0xdbff && next >= 0xdc00 && next <= 0xdfff) end--;
  return text.slice(0, end);
}

// Compact JSON in source member order with non-ASCII written as itself; an
// absent value is written as the empty text.
export function compactJson(value: unknown): string {
  try {
    const text = JSON.stringify(value === undefined ? '' : value);
    return typeof text === 'string' ? text : '""';
  } catch {
    // Only values too deep for the engine's writer get here.
    return '""';
  }
}

// A tool call's arguments: a text as it is, anything else as compact JSON
// (an absent value as the JSON of the empty text).
export function argumentsText(value: unknown): string {
  return typeof value === 'string' ? value : compactJson(value);
}

// A text that is itself a JSON-encoded text ("\"ls -la\"") decoded once;
// any other value as it is.
export function decodedJsonText(value: unknown): unknown {
  if (typeof value !== 'string' || value.length < 2 || value.charCodeAt(0) !== 34 || value.charCodeAt(value.length - 1) !== 34) {
    return value;
  }
  // Without escapes, quotation marks or control characters inside, the
  // decoded text is what stands between the quotation marks.
  let plain = true;
  for (let i = 1; i < value.length - 1 && plain; i++) {
    const code = value.charCodeAt(i);
    plain = code !== 34 && code !== 92 && code >= 0x20;
  }
  if (plain) return value.slice(1, -1);
  try {
    const decoded: unknown = JSON.parse(value);
    return typeof decoded === 'string' ? decoded : value;
  } catch {
    return value;
  }
}

// The words of an error as logs record it: a text as it is, an object by its
// message, looked for down its nested `error` members (API errors arrive as
// {status, error: {error: {message}}}), else its compact JSON.
export function errorText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (!isObject(value)) return isPresent(value) ? compactJson(value) : '';
  let inner: unknown = value;
  for (let depth = 0; depth < 4 && isObject(inner); depth++) {
    if (typeof inner.message === 'string' && inner.message.length > 0) return inner.message;
    if (typeof inner.error === 'string' && inner.error.length > 0) return inner.error;
    inner = inner.error;
  }
  return compactJson(value);
}

// ---------------------------------------------------------------------------
// JSON lines

// Calls the handler with every line that parses; returns the skipped count
// (lines that do not parse and lines whose handler fails).
export function forEachJsonLine(text: string, handler: (value: unknown, line: number) => void): number {
  let skipped = 0;
  let line = 0;
  let start = 0;
  const length = text.length;
  while (start <= length) {
    let end = text.indexOf('\n', start);
    if (end < 0) end = length;
    line++;
    // Trim by moving the bounds, so each line is sliced once.
    let first = start;
    let last = end;
    while (first < last && isWhiteSpaceChar(text.charCodeAt(first))) first++;
    while (last > first && isWhiteSpaceChar(text.charCodeAt(last - 1))) last--;
    start = end + 1;
    if (first === last) continue;
    const piece = text.slice(first, last);
    let value: unknown;
    try {
      value = JSON.parse(piece);
    } catch {
      skipped++;
      continue;
    }
    try {
      handler(value, line);
    } catch {
      skipped++;
    }
  }
  return skipped;
}

// The same for logs whose records are objects: other lines that parse are
// passed over without being counted.
export function forEachJsonObject(text: string, handler: (record: JsonObject, line: number) => void): number {
  return forEachJsonLine(text, (value, line) => {
    if (isObject(value)) handler(value, line);
  });
}

// ---------------------------------------------------------------------------
// Content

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

// ---------------------------------------------------------------------------
// Messages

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

// ---------------------------------------------------------------------------
// Timestamps

const ISO_DATE_TIME =
  /^([+-]\d{6}|\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?(?:([Zz])|([+-])(\d{2})(?::?(\d{2}))?)?)?$/;

const MAX_EPOCH_MS = 8.64e15;

function daysInMonth(year: number, month: number): number {
  if (month === 2) return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0 ? 29 : 28;
  return month === 4 || month === 6 || month === 9 || month === 11 ? 30 : 31;
}

// ISO 8601 / RFC 3339 text to epoch milliseconds; NaN when it is not one.
function parseIsoText(text: string): number {
  const match = ISO_DATE_TIME.exec(text);
  if (!match) return NaN;
  const [, yearText, monthText, dayText, hourText, minuteText, secondText, fraction, zulu, sign, offHours, offMinutes] =
    match;
  if (yearText === '-000000') return NaN;
  const year = Number(yearText);
  const month = Number(monthText);
  const day = Number(dayText);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return NaN;
  const date = new Date(0);
  if (hourText === undefined) {
    date.setUTCFullYear(year, month - 1, day);
    date.setUTCHours(0, 0, 0, 0);
    return date.getTime();
  }
  const hour = Number(hourText);
  const minute = Number(minuteText);
  const second = secondText === undefined ? 0 : Number(secondText);
  if (hour > 23 || minute > 59 || second > 60) return NaN;
  const millis = fraction === undefined ? 0 : Number(fraction.slice(0, 3).padEnd(3, '0'));
  if (zulu === undefined && sign === undefined) {
    // No zone designator: local time on this machine.
    date.setFullYear(year, month - 1, day);
    date.setHours(hour, minute, second, millis);
    return date.getTime();
  }
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute, second, millis);
  if (sign === undefined) return date.getTime();
  const offsetHours = Number(offHours);
  const offsetMinutes = offMinutes === undefined ? 0 : Number(offMinutes);
  if (offsetHours > 23 || offsetMinutes > 59) return NaN;
  const offset = (offsetHours * 60 + offsetMinutes) * 60000;
  return date.getTime() - (sign === '+' ? offset : -offset);
}

const DAY_MS = 86400000;
const pad2 = (n: number) => (n < 10 ? '0' : '') + n;
const pad3 = (n: number) => (n < 10 ? '00' : n < 100 ? '0' : '') + n;

// Epoch milliseconds in the normal form. Years 0 to 9999 are formatted here
// (days to civil date), the rest by the engine, which writes the signed
// six-digit years.
export function formatEpochMs(ms: number): string | undefined {
  if (!Number.isFinite(ms) || Math.abs(ms) > MAX_EPOCH_MS) return undefined;
  const days = Math.floor(ms / DAY_MS);
  let rest = ms - days * DAY_MS;
  const z = days + 719468;
  const era = Math.floor(z / 146097);
  const doe = z - era * 146097;
  const yoe = Math.floor((doe - Math.floor(doe / 1460) + Math.floor(doe / 36524) - Math.floor(doe / 146096)) / 365);
  const doy = doe - (365 * yoe + Math.floor(yoe / 4) - Math.floor(yoe / 100));
  const mp = Math.floor((5 * doy + 2) / 153);
  const day = doy - Math.floor((153 * mp + 2) / 5) + 1;
  const month = mp < 10 ? mp + 3 : mp - 9;
  const year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  if (year < 0 || year > 9999) return new Date(ms).toISOString();
  const hours = Math.floor(rest / 3600000);
  rest -= hours * 3600000;
  const minutes = Math.floor(rest / 60000);
  rest -= minutes * 60000;
  const seconds = Math.floor(rest / 1000);
  const millis = rest - seconds * 1000;
  const yearText = year < 10 ? '000' + year : year < 100 ? '00' + year : year < 1000 ? '0' + year : '' + year;
  return `${yearText}-${pad2(month)}-${pad2(day)}T${pad2(hours)}:${pad2(minutes)}:${pad2(seconds)}.${pad3(millis)}Z`;
}

// UTC date-times with every field written, YYYY-MM-DDTHH:MM:SS[.f]Z (the
// form nearly all logs use), are checked and rewritten by reading their
// digits; a leap second, which rolls over, and every other form take the
// general path (undefined here).
function digitsAt(text: string, at: number, count: number): number {
  let value = 0;
  for (let i = at; i < at + count; i++) {
    const digit = text.charCodeAt(i) - 48;
    if (digit < 0 || digit > 9) return -1;
    value = value * 10 + digit;
  }
  return value;
}

function normalizeUtcFields(value: string): string | undefined {
  const length = value.length;
  if (length < 20 || value.charCodeAt(length - 1) !== 90 /* Z */) return undefined;
  if (value[4] !== '-' || value[7] !== '-' || value[10] !== 'T' || value[13] !== ':' || value[16] !== ':') return undefined;
  const year = digitsAt(value, 0, 4);
  const month = digitsAt(value, 5, 2);
  const day = digitsAt(value, 8, 2);
  const hour = digitsAt(value, 11, 2);
  const minute = digitsAt(value, 14, 2);
  const second = digitsAt(value, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return undefined;
  const fractionLength = length - 21;
  if (length > 20) {
    if (value[19] !== '.' || fractionLength < 1) return undefined;
    for (let i = 20; i < length - 1; i++) if (digitsAt(value, i, 1) < 0) return undefined;
  }
  // Not a date: the text comes back unchanged, as on the general path.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 || minute > 59) return value;
  if (second > 59) return undefined;
  if (fractionLength === 3) return value;
  const millis = length === 20 ? '000' : value.slice(20, length - 1).slice(0, 3).padEnd(3, '0');
  return `${value.slice(0, 19)}.${millis}Z`;
}

// Logs stamp many records alike; the last text and number are remembered.
let lastText = '';
let lastTextResult: string | undefined;
let lastNumber = Number.NaN;
let lastNumberResult: string | undefined;

function normalizeText(value: string): string | undefined {
  if (value.length === 0) return undefined;
  if (value === lastText) return lastTextResult;
  const normalized = normalizeUtcFields(value) ?? formatEpochMs(parseIsoText(value)) ?? value;
  lastText = value;
  lastTextResult = normalized;
  return normalized;
}

function normalizeNumber(value: number): string | undefined {
  if (value === lastNumber) return lastNumberResult;
  const ms = Math.trunc(value > 1e12 ? value : value * 1000);
  lastNumber = value;
  lastNumberResult = formatEpochMs(ms === 0 ? 0 : ms);
  return lastNumberResult;
}

export function normalizeTimestamp(value: unknown): string | undefined {
  if (typeof value === 'string') return normalizeText(value);
  if (typeof value === 'number' && Number.isFinite(value)) return normalizeNumber(value);
  return undefined;
}

// The first and the last timestamp of a run, in source order.
export class TimestampRange {
  first: string | undefined;
  last: string | undefined;

  // Normalises the value; when it gives a timestamp, records it.
  note(value: unknown): string | undefined {
    const stamp = normalizeTimestamp(value);
    if (stamp !== undefined) {
      if (this.first === undefined) this.first = stamp;
      this.last = stamp;
    }
    return stamp;
  }
}

// ---------------------------------------------------------------------------
// Injected context and titles

const INJECTED_NAMES =
  'environment_context|user_instructions|skills_instructions|INSTRUCTIONS|SYSTEM_INSTRUCTIONS|local-commands|system-reminder';
const INJECTED_ELEMENT: ElementSyntax = {
  opening: new RegExp(`<(${INJECTED_NAMES})\\b`, 'gi'),
  attributes: true,
  closing: new RegExp(`<\\/(${INJECTED_NAMES})>`, 'gi'),
  name: (match) => match[1].toLowerCase(),
};
// The start of a user-query tag, which goes on to the first ">".
const USER_QUERY_TAG = /<\/?user_query\b/gi;
const CAVEAT = /^caveat: the messages below were generated/i;
// The heading an agent writes above the project instructions it injects;
// it belongs to the instructions block that follows it: the heading's line,
// then any white space, then "<INSTRUCTIONS".
const AGENTS_FILE_HEADING = /#[ \t]*AGENTS\.md instructions for /gi;
const INSTRUCTIONS_OPENING = /^<INSTRUCTIONS\b/i;

// Each heading read once: headings on one line share its end and the white
// space after it, so that neither is read again for each.
function withoutAgentsFileHeadings(text: string): string {
  const lineEnds = new NextOccurrence(text, '\n');
  let out = '';
  let from = 0;
  let lineEnd = -2;
  let blockStart = -1;
  AGENTS_FILE_HEADING.lastIndex = 0;
  for (let match = AGENTS_FILE_HEADING.exec(text); match; match = AGENTS_FILE_HEADING.exec(text)) {
    const end = lineEnds.from(match.index + match[0].length);
    if (end < 0) break;
    if (end !== lineEnd) {
      lineEnd = end;
      blockStart = lineEnd + 1;
      while (blockStart < text.length && isWhiteSpaceChar(text.charCodeAt(blockStart))) blockStart++;
      if (!INSTRUCTIONS_OPENING.test(text.slice(blockStart, blockStart + 14))) blockStart = -1;
    }
    if (blockStart < 0) continue;
    out += text.slice(from, match.index) + ' ';
    from = blockStart;
    AGENTS_FILE_HEADING.lastIndex = blockStart;
  }
  return from === 0 ? text : out + text.slice(from);
}

// The user-query tags around what the user typed taken out (each replaced by
// `replacement`).
export function withoutUserQueryTags(text: string, replacement: string): string {
  return replaceTags(text, USER_QUERY_TAG, replacement);
}

export function stripInjectedContext(text: string): string {
  let result = text;
  if (result.includes('<')) {
    if (result.includes('AGENTS.md')) result = withoutAgentsFileHeadings(result);
    result = withoutUserQueryTags(replaceElements(result, INJECTED_ELEMENT, () => ' '), ' ');
  }
  if (CAVEAT.test(result)) {
    const blank = result.indexOf('\n\n');
    result = blank < 0 ? ' ' : ' ' + result.slice(blank);
  }
  return result;
}

export function cleanUserText(text: string): string {
  return trimWs(stripInjectedContext(text));
}

export function titleText(text: string): string {
  return collapseWs(stripInjectedContext(text));
}

export function truncateTitle(text: string, fallback: string): string {
  const collapsed = collapseWs(text);
  if (collapsed.length === 0) return fallback;
  if (collapsed.length > TITLE_LIMIT) return cutUnits(collapsed, TITLE_CUT) + '…';
  return collapsed;
}

const NOT_A_TITLE = new Set([
  '[Request interrupted by user]',
  '[Request interrupted by user for tool use]',
  'Continue from where you left off.',
  'continue', // a prompt, not an agent id
  '/clear',
  '/compact',
]);

const MIN_TITLE_LENGTH = 8;

// `toTitleText` lets a parser remove more of its agent's markup than the
// shared injected context; the message texts themselves stay as written.
export function deriveTitle(
  messages: readonly SessionMessage[],
  fallback: string,
  toTitleText: (text: string) => string = titleText,
): string {
  for (const message of messages) {
    if (message.role !== 'user' || isBlank(message.text)) continue;
    const candidate = toTitleText(message.text);
    if (candidate.length >= MIN_TITLE_LENGTH && !NOT_A_TITLE.has(candidate)) return truncateTitle(candidate, fallback);
  }
  for (const message of messages) {
    if (message.role !== 'assistant' || isBlank(message.text)) continue;
    const candidate = toTitleText(message.text);
    if (candidate.length >= MIN_TITLE_LENGTH) return truncateTitle(candidate, fallback);
  }
  return fallback;
}

// ---------------------------------------------------------------------------
// Projects

export function projectFromCwd(cwd: string): string {
  const pieces = cwd.split(/[/\\]+/);
  for (let i = pieces.length - 1; i >= 0; i--) if (pieces[i].length > 0) return pieces[i];
  return '';
}

// ---------------------------------------------------------------------------
// Session assembly

export interface SessionParts {
  agent: AgentId;
  filePath: string;
  messages: SessionMessage[];
  range: TimestampRange;
  cwd: string;
  // An explicit title from the source; only trimmed, never cut.
  explicitTitle?: string;
  // Defaults to the agent's default title.
  fallbackTitle?: string;
  // Defaults to projectFromCwd(cwd).
  project?: string;
  // Defaults to the agent id, a colon and the file path.
  id?: string;
  // How a message's text becomes title text; defaults to `titleText`.
  titleText?: (text: string) => string;
}

// The common end of every parser; null when the source gave no message.
// Normalised stamps of years 0 to 9999 order as their texts do.
function isNormalStamp(stamp: string): boolean {
  return stamp.length === 24 && stamp.charCodeAt(23) === 90 /* Z */ && stamp.charCodeAt(4) === 45 /* - */;
}

export function assembleSession(parts: SessionParts): Session | null {
  const { messages } = parts;
  if (messages.length === 0) return null;
  const fallback = parts.fallbackTitle ?? DEFAULT_TITLES[parts.agent];
  const explicit = parts.explicitTitle === undefined ? '' : trimWs(parts.explicitTitle);
  const project = parts.project ?? projectFromCwd(parts.cwd);
  let userMessageCount = 0;
  // A log may stamp its last record earlier than its messages: the session
  // spans every message it holds.
  let first = parts.range.first;
  let last = parts.range.last;
  for (const message of messages) {
    if (message.role === 'user') userMessageCount++;
    const stamp = message.timestamp;
    if (stamp === undefined || !isNormalStamp(stamp)) continue;
    if (first === undefined || (isNormalStamp(first) && stamp < first)) first = stamp;
    if (last === undefined || (isNormalStamp(last) && stamp > last)) last = stamp;
  }
  return {
    id: parts.id ?? `${parts.agent}:${parts.filePath}`,
    agent: parts.agent,
    title: explicit.length > 0 ? explicit : deriveTitle(messages, fallback, parts.titleText),
    project: project.length > 0 ? project : UNKNOWN_PROJECT,
    cwd: parts.cwd,
    startedAt: first ?? last ?? EPOCH_TIMESTAMP,
    updatedAt: last ?? first ?? EPOCH_TIMESTAMP,
    messageCount: messages.length,
    userMessageCount,
    filePath: parts.filePath,
    messages,
  };
}

// A session that has no date of its own is dated by its source file's
// modification time instead, when that is known. "No date" is the epoch at
// both ends: no record carried a timestamp, or the only ones were the epoch
// itself, which no conversation has. Applied once, by the parse entry point,
// so it holds for every parser.
export function dateBySourceFile(session: Session | null, sourceModifiedAt: string | undefined): Session | null {
  if (!session || session.startedAt !== EPOCH_TIMESTAMP || session.updatedAt !== EPOCH_TIMESTAMP) return session;
  const modifiedAt = normalizeTimestamp(sourceModifiedAt);
  if (modifiedAt === undefined) return session;
  session.startedAt = modifiedAt;
  session.updatedAt = modifiedAt;
  return session;
}

export function toSessionSummary(
  session: Session,
  sourceKey: string = session.filePath,
  sourceStamp = '',
  parserVersion: number = PARSER_VERSION,
): SessionSummaryRow {
  let codeBlockCount = 0;
  for (const message of session.messages) codeBlockCount += message.codeBlocks.length;
  return {
    sourceKey,
    id: session.id,
    agent: session.agent,
    title: session.title,
    project: session.project,
    cwd: session.cwd,
    startedAt: session.startedAt,
    updatedAt: session.updatedAt,
    messageCount: session.messageCount,
    userMessageCount: session.userMessageCount,
    codeBlockCount,
    filePath: session.filePath,
    sourceStamp,
    parserVersion,
  };
}
