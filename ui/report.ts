// The one place the page's background failures go: a bridge call nobody
// waits on (a prune, an index build, a cancelled search, the tray's
// language) that fails is kept here with its reason and written to the
// console, never dropped. The last few stay in a store a view can read.
import { errorText } from './bridge';
import { createStore, type Store } from './state/store';

export interface BackgroundFailure {
  // What was being done, e.g. the command's name.
  what: string;
  error: string;
  at: number;
}

export const BACKGROUND_FAILURES_KEPT = 50;

const failures = createStore<readonly BackgroundFailure[]>([]);

// The last BACKGROUND_FAILURES_KEPT failures, oldest first.
export const backgroundFailures: Store<readonly BackgroundFailure[]> = failures;

export function reportBackgroundFailure(what: string, error: unknown): void {
  const failure: BackgroundFailure = { what, error: errorText(error), at: Date.now() };
  failures.update((kept) => [...kept.slice(-(BACKGROUND_FAILURES_KEPT - 1)), failure]);
  console.warn(`threadkeep: ${what} failed: ${failure.error}`);
}

// A rejection handler for a call nobody waits on: `call.catch(reportingFailureOf('prune_cache'))`.
export function reportingFailureOf(what: string): (error: unknown) => void {
  return (error) => reportBackgroundFailure(what, error);
}

// Under WebDriver automation (the end-to-end tests) the page's scripts can
// read why sources and background work failed, as a view will. A user's
// window is never automated, so nothing is exposed there.
export function exposeFailuresToAutomation(scanFailures: () => unknown): void {
  if (typeof window === 'undefined' || typeof navigator === 'undefined' || navigator.webdriver !== true) return;
  Object.assign(window, { __threadkeepFailures: { scan: scanFailures, background: () => backgroundFailures.getState() } });
}
