// Under WebDriver automation (the end-to-end tests) the page's scripts can
// reach the parser pool and the in-page parser, to compare them in the real
// engine. A user's window is never automated, so nothing is exposed there.

import { parseSession } from './index';
import { createInPageParser, createParserPool, defaultPoolSize } from './pool';

export function exposeParsersToAutomation(): void {
  if (typeof window === 'undefined' || typeof navigator === 'undefined' || navigator.webdriver !== true) return;
  Object.assign(window, { __threadkeepParsers: { createParserPool, createInPageParser, parseSession, defaultPoolSize } });
}
