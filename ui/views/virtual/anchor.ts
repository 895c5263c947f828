// Where the reader stays when a virtual list's rows change under them (a
// filter, new rows from a scan, appended messages): the row at the top of
// the viewport keeps its place on screen. Pure, so the rules can be tested
// without layout.

export interface ReaderAnchor {
  // Position and key of the row at the top of the viewport.
  index: number;
  key: string;
  // How far the viewport's top is below that row's top, in pixels.
  offsetInRow: number;
  // The reader was at the very top: new rows above should show, not push.
  atTop: boolean;
  // The reader was at the very end: appended rows should come into view.
  atEnd: boolean;
}

// The index in the new rows of the anchor row, or of the first row after it
// in the old order that is still there; -1 when none of them is.
export function survivingIndex(
  oldKeys: readonly string[],
  anchor: Pick<ReaderAnchor, 'index' | 'key'>,
  newIndexOf: (key: string) => number | undefined,
): number {
  const direct = newIndexOf(anchor.key);
  if (direct !== undefined) return direct;
  for (let i = anchor.index + 1; i < oldKeys.length; i++) {
    const found = newIndexOf(oldKeys[i]);
    if (found !== undefined) return found;
  }
  return -1;
}

export type AnchorMove = { kind: 'stay' } | { kind: 'end' } | { kind: 'row'; index: number; offsetInRow: number };

// What to do after the rows changed from `oldKeys` to `newKeys`.
export function anchorMove(
  oldKeys: readonly string[],
  newKeys: readonly string[],
  anchor: ReaderAnchor | null,
  newIndexOf: (key: string) => number | undefined,
  followEnd: boolean,
): AnchorMove {
  if (anchor === null || anchor.atTop || oldKeys.length === 0) return { kind: 'stay' };
  const appended = newKeys.length > oldKeys.length && newKeys[oldKeys.length - 1] === oldKeys[oldKeys.length - 1];
  if (followEnd && anchor.atEnd && appended) return { kind: 'end' };
  const index = survivingIndex(oldKeys, anchor, newIndexOf);
  if (index < 0) return { kind: 'stay' };
  // A row that survived but is not the anchor itself starts where the reader
  // was looking, so it goes to the top of the viewport.
  const offsetInRow = newKeys[index] === anchor.key ? anchor.offsetInRow : 0;
  return { kind: 'row', index, offsetInRow };
}
