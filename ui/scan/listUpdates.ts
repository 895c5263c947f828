// The session list's changes during a scan, applied in their order but
// gathered, so the page sorts its list once per step rather than once per
// source (twenty thousand sorts of twenty thousand summaries otherwise).
import type { SessionSummaryRow } from '../model/session';
import { mergeSessions } from './plan';

export type ListChange = { add: SessionSummaryRow } | { remove: string };

export function applyListChanges(
  list: readonly SessionSummaryRow[],
  changes: readonly ListChange[],
): readonly SessionSummaryRow[] {
  let current = list;
  let adds: SessionSummaryRow[] = [];
  const mergeAdds = () => {
    if (adds.length === 0) return;
    current = mergeSessions(current, adds);
    adds = [];
  };
  for (const change of changes) {
    if ('add' in change) {
      // A later summary of the same id replaces an earlier one, as merging
      // them one by one would.
      adds.push(change.add);
      continue;
    }
    mergeAdds();
    current = current.filter((summary) => summary.id !== change.remove);
  }
  mergeAdds();
  return current;
}
