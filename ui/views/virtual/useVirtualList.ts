// A virtual list over a scrolling element: only the rows on screen plus a
// margin are in the document, each measured as it is drawn (rows have
// variable heights), and the reader's place survives changes of the rows.
import { defaultRangeExtractor, useVirtualizer, type Range, type VirtualItem, type Virtualizer } from '@tanstack/react-virtual';
import { useCallback, useLayoutEffect, useMemo, useRef, type RefObject } from 'react';
import { anchorMove, type ReaderAnchor } from './anchor';

export type { ReaderAnchor };

export interface ListPlace {
  anchor: ReaderAnchor | null;
  sizes?: VirtualItem[];
}

export interface VirtualListOptions {
  // One key per row, unique within the list; a new array means new rows.
  keys: readonly string[];
  // The element that holds the rows; the list scrolls with its nearest
  // ancestor that matches `scroller`. (Found from the rows, whose reference
  // is set before the list's own effects run, unlike a parent's.)
  rowsElement: RefObject<HTMLElement | null>;
  scroller: string;
  estimateSize: (index: number) => number;
  // Rows drawn beyond each edge of the viewport.
  overscan: number;
  // Rows drawn wherever they are (the selected row, so it keeps the focus
  // and stays findable).
  pinned?: readonly number[];
  // Distance from the top of the scrolling content to the list's first row.
  scrollMargin?: number;
  // The row to put back at the top when the list is drawn again (a list that
  // was replaced for a while), and where to keep the reader's row meanwhile;
  // with the rows' measured heights, so rows drawn again are not measured
  // anew (which would move the reader's row after it was put back).
  memory?: ListPlace;
  // A reader at the end follows rows appended at the end.
  followEnd?: boolean;
}

const EDGE_PX = 2;
const NO_SIZES: VirtualItem[] = [];

export function useVirtualList(options: VirtualListOptions): Virtualizer<HTMLElement, HTMLElement> {
  const { keys, rowsElement, scroller, pinned, memory } = options;
  const scrollMargin = options.scrollMargin ?? 0;
  const pinnedKey = pinned?.join(',') ?? '';
  const rangeExtractor = useCallback(
    (range: Range) => {
      const indexes = defaultRangeExtractor(range);
      if (!pinned || pinned.length === 0) return indexes;
      const extra = pinned.filter((i) => i >= 0 && i < range.count && (i < range.startIndex - range.overscan || i > range.endIndex + range.overscan));
      return extra.length === 0 ? indexes : [...new Set([...indexes, ...extra])].sort((a, b) => a - b);
    },
    // The pinned rows by value, so a new array with the same rows is no change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [pinnedKey],
  );
  const getItemKey = useCallback((index: number) => keys[index], [keys]);

  const anchor = useRef<ReaderAnchor | null>(null);
  const seenKeys = useRef<readonly string[]>(keys);

  const virtualizer = useVirtualizer<HTMLElement, HTMLElement>({
    count: keys.length,
    getScrollElement: () => rowsElement.current?.closest<HTMLElement>(scroller) ?? null,
    estimateSize: options.estimateSize,
    getItemKey,
    overscan: options.overscan,
    rangeExtractor,
    scrollMargin,
    initialMeasurementsCache: memory?.sizes ?? NO_SIZES,
    onChange: (instance) => {
      const offset = instance.scrollOffset;
      if (offset === null) return;
      anchor.current = readAnchor(instance, offset);
      if (memory) memory.anchor = anchor.current;
    },
  });

  const indexOfKey = useMemo(() => {
    let map: Map<string, number> | null = null;
    return (key: string) => {
      if (map === null) {
        map = new Map();
        keys.forEach((k, i) => map!.set(k, i));
      }
      return map.get(key);
    };
  }, [keys]);

  // After new rows are drawn, put the reader's row back where it was. Rows
  // drawn there for the first time are measured after the move and can shift
  // it, so the row is put back again on the next few commits while it moves.
  const pending = useRef<{ key: string; offsetInRow: number; left: number } | null>(
    memory?.anchor && !memory.anchor.atTop ? { key: memory.anchor.key, offsetInRow: memory.anchor.offsetInRow, left: 3 } : null,
  );
  useLayoutEffect(() => {
    const oldKeys = seenKeys.current;
    if (oldKeys !== keys) {
      seenKeys.current = keys;
      const move = anchorMove(oldKeys, keys, anchor.current, indexOfKey, options.followEnd ?? false);
      pending.current = null;
      if (move.kind === 'end') virtualizer.scrollToEnd();
      else if (move.kind === 'row') pending.current = { key: keys[move.index], offsetInRow: move.offsetInRow, left: 3 };
    }
    const hold = pending.current;
    if (hold) {
      const index = indexOfKey(hold.key);
      // The row's start in the new layout (read through the virtualizer,
      // which rebuilds it on demand).
      const start = index === undefined ? undefined : virtualizer.getOffsetForIndex(index, 'start')?.[0];
      hold.left -= 1;
      if (hold.left <= 0 || start === undefined) pending.current = null;
      if (start !== undefined) {
        const target = start + hold.offsetInRow;
        if (Math.abs(target - (virtualizer.scrollOffset ?? 0)) > 1) virtualizer.scrollToOffset(target);
        else pending.current = null;
      }
    }
    const offset = virtualizer.scrollOffset;
    anchor.current = offset === null ? null : readAnchor(virtualizer, offset);
    if (memory && anchor.current) memory.anchor = anchor.current;
  });

  // The heights measured so far go with the place when the list is taken down.
  useLayoutEffect(() => {
    if (!memory) return;
    return () => {
      memory.sizes = virtualizer.takeSnapshot();
    };
  }, [memory, virtualizer]);

  return virtualizer;
}

function readAnchor(v: Virtualizer<HTMLElement, HTMLElement>, offset: number): ReaderAnchor | null {
  const item = v.getVirtualItemForOffset(offset);
  if (!item) return null;
  const element = v.scrollElement;
  const max = element ? element.scrollHeight - element.clientHeight : 0;
  return {
    index: item.index,
    key: String(item.key),
    offsetInRow: offset - item.start,
    atTop: offset <= EDGE_PX,
    atEnd: element !== null && offset >= max - EDGE_PX,
  };
}
