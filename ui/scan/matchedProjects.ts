// Gemini sessions matched to a project directory by their folder's hash take
// it in the list and in the cache, so that search and insights see the same
// project as the list; each match is written once, as the cached row then
// has its directory.
import type { Invoke } from '../bridge';
import { matchGeminiProjects, newlyMatched } from '../model/geminiProjects';
import type { SessionSummaryRow } from '../model/session';
import { reportingFailureOf } from '../report';

export interface ProjectMatcher {
  (rows: readonly SessionSummaryRow[]): readonly SessionSummaryRow[];
  // Resolves once the matches handed to the cache so far are stored (or
  // failed), so that a scan is done only when the cache agrees with the list.
  settled(): Promise<void>;
}

export function matchingProjects(invoke: Invoke): ProjectMatcher {
  let pending: Promise<void> = Promise.resolve();
  const match = (rows: readonly SessionSummaryRow[]) => {
    const matched = matchGeminiProjects(rows);
    const sessions = newlyMatched(rows, matched);
    if (sessions.length > 0) {
      const stored = invoke('store_matched_projects', { sessions }).then(() => undefined, reportingFailureOf('store_matched_projects'));
      pending = Promise.all([pending, stored]).then(() => undefined);
    }
    return matched;
  };
  return Object.assign(match, { settled: () => pending });
}
