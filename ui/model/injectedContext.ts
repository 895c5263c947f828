// Context an agent adds to what the user typed (environment, instructions,
// reminders, query wrappers), which is no part of the conversation's words.

import { NextOccurrence, replaceElements, replaceTags, type ElementSyntax } from './elements';
import { isWhiteSpaceChar, trimWs } from './text';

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
