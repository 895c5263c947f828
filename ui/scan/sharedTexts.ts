// One copy of the texts many summaries repeat. Every summary that arrives
// from the core is decoded on its own, so twenty thousand sessions of one
// agent in a few projects would otherwise hold twenty thousand copies of the
// agent's name, the project and its directory, and a second copy of each
// source path as the file path.
import type { SessionSummaryRow } from '../model/session';
import type { LogFile, SourceStateRow } from '../state/records';

// Makes a summary whose source is `path` hold that very text as its source
// key, and as its file path when that is the source too.
function pointAtPath(summary: SessionSummaryRow, path: string): void {
  if (summary.filePath === summary.sourceKey) summary.filePath = path;
  summary.sourceKey = path;
}

// `path` is the listed source the summary came from.
export type SummarySharer = (summary: SessionSummaryRow, path: string) => SessionSummaryRow;

// The table lives as long as the sharer (one scan), so it never outgrows the
// summaries the scan brought.
export function createSummarySharer(): SummarySharer {
  const texts = new Map<string, string>();
  const shared = (text: string): string => {
    const known = texts.get(text);
    if (known !== undefined) return known;
    texts.set(text, text);
    return text;
  };
  return (summary, path) => {
    summary.agent = shared(summary.agent);
    summary.project = shared(summary.project);
    summary.cwd = shared(summary.cwd);
    if (summary.sourceKey === path) pointAtPath(summary, path);
    else if (summary.filePath === summary.sourceKey) summary.filePath = summary.sourceKey;
    return summary;
  };
}

// The listing, the cached summaries and the cached source states each hold
// every source's path as a text of their own: the summaries and states are
// pointed at the listing's texts, so one copy of each path stays.
export function shareListedPaths(
  listed: readonly LogFile[],
  summaries: readonly SessionSummaryRow[],
  sources: readonly SourceStateRow[],
): void {
  const paths = new Map<string, string>();
  for (const file of listed) paths.set(file.path, file.path);
  for (const summary of summaries) {
    const path = paths.get(summary.sourceKey);
    if (path !== undefined) pointAtPath(summary, path);
  }
  for (const source of sources) {
    const path = paths.get(source.sourceKey);
    if (path !== undefined) source.sourceKey = path;
  }
}
