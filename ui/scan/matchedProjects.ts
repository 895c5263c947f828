// Gemini sessions matched to a project directory by their folder's hash take
// it in the list and in the cache, so that search and insights see the same
// project as the list; each match is written once, as the cached row then
// has its directory.
import type { Invoke } from '../bridge';
import { matchGeminiProjects, newlyMatched } from '../model/geminiProjects';
import type { SessionSummaryRow } from '../model/session';
import { reportingFailureOf } from '../report';

export function matchingProjects(invoke: Invoke): (rows: readonly SessionSummaryRow[]) => readonly SessionSummaryRow[] {
  return (rows) => {
    const matched = matchGeminiProjects(rows);
    const sessions = newlyMatched(rows, matched);
    if (sessions.length > 0) {
      invoke('store_matched_projects', { sessions }).catch(reportingFailureOf('store_matched_projects'));
    }
    return matched;
  };
}
