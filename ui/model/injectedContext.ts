// Context an agent adds to what the user typed (environment, instructions,
// reminders, query wrappers), which is no part of the conversation's words.

import { NextOccurrence, replaceElements, replaceTags, type ElementSyntax, type FoundElement } from './elements';
import { isBlank, isWhiteSpaceChar, trimWs } from './text';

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

// Whether a user turn holds nothing but context the agent added.
export function isInjectedOnly(text: string): boolean {
  return isBlank(stripInjectedContext(text));
}

// A field of an environment block, one value between a pair of tags:
// <cwd>/home/u/app</cwd>.
const FIELD = /<([A-Za-z_][\w-]{0,63})>([^<]*)<\/\1>/g;
const BARE_TAG = /<\/?[A-Za-z_][\w-]{0,63}>/g;

// An environment block's fields one to a line; other blocks' text as written.
function plainElement(element: FoundElement): string {
  if (element.name !== 'environment_context') return `\n${element.inner}\n`;
  const fields = element.inner
    .replace(FIELD, (_match, name: string, value: string) => `${name}: ${trimWs(value)}`)
    .replace(BARE_TAG, '')
    .split('\n')
    .map(trimWs);
  return `\n${fields.join('\n')}\n`;
}

// Injected context as a reader sees it in its note: the wrapping tags gone,
// each field of an environment block on its own line as "name: value", and
// no runs of blank lines.
export function injectedContextText(text: string): string {
  const plain = replaceElements(text, INJECTED_ELEMENT, plainElement);
  const lines: string[] = [];
  let blank = true;
  for (const line of plain.split('\n')) {
    const isEmpty = isBlank(line);
    if (isEmpty && blank) continue;
    lines.push(isEmpty ? '' : line.trimEnd());
    blank = isEmpty;
  }
  return trimWs(lines.join('\n'));
}
