// A session's title: the first message that reads as one, cut to length.

import { stripInjectedContext } from './injectedContext';
import { collapseWs, cutUnits, isBlank } from './text';
import { TITLE_CUT, TITLE_LIMIT, type SessionMessage } from './session';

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
// A prompt of 8 or more characters is preferred; failing that, the first
// prompt however short ("fix it"); with no prompt at all, the fallback. A
// reply never names the session: it would read as the user's request.
export function deriveTitle(
  messages: readonly SessionMessage[],
  fallback: string,
  toTitleText: (text: string) => string = titleText,
): string {
  let firstShort = '';
  for (const message of messages) {
    if (message.role !== 'user' || isBlank(message.text)) continue;
    const candidate = toTitleText(message.text);
    if (candidate.length === 0 || NOT_A_TITLE.has(candidate)) continue;
    if (candidate.length >= MIN_TITLE_LENGTH) return truncateTitle(candidate, fallback);
    if (firstShort.length === 0) firstShort = candidate;
  }
  return firstShort.length > 0 ? truncateTitle(firstShort, fallback) : fallback;
}
