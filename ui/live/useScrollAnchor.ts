// Keeps a reordering list still under the reader: after every change the
// session under the pointer (or, when the list is scrolled, the selected
// one) is put back where it was on screen. A list at its top with the
// pointer elsewhere stays at its top, so the newest sessions show.
import { useLayoutEffect, useRef, type RefObject } from 'react';

interface Anchor {
  id: string;
  top: number;
}

function escapeId(id: string): string {
  return typeof CSS !== 'undefined' && typeof CSS.escape === 'function' ? CSS.escape(id) : id.replace(/["\\]/g, '\\$&');
}

// `list` is the scrolling element; its items carry `data-session-id`.
export function useScrollAnchor(list: RefObject<HTMLElement | null>, change: unknown, selectedId: string | null): void {
  const hovered = useRef<string | null>(null);
  const anchor = useRef<Anchor | null>(null);
  const selected = useRef(selectedId);
  selected.current = selectedId;

  useLayoutEffect(() => {
    const element = list.current;
    if (!element) return;
    const onOver = (event: Event) => {
      const item = (event.target as Element | null)?.closest?.('[data-session-id]');
      hovered.current = item?.getAttribute('data-session-id') ?? null;
      remember();
    };
    const onLeave = () => {
      hovered.current = null;
      remember();
    };
    const onScroll = () => remember();
    element.addEventListener('pointerover', onOver);
    element.addEventListener('pointerleave', onLeave);
    element.addEventListener('scroll', onScroll, { passive: true });
    return () => {
      element.removeEventListener('pointerover', onOver);
      element.removeEventListener('pointerleave', onLeave);
      element.removeEventListener('scroll', onScroll);
    };
  }, [list]);

  const find = (id: string) => list.current?.querySelector<HTMLElement>(`[data-session-id="${escapeId(id)}"]`) ?? null;

  function remember() {
    const element = list.current;
    if (!element) return;
    const id = hovered.current ?? (element.scrollTop > 0 ? selected.current : null);
    const item = id === null ? null : find(id);
    anchor.current = item && id !== null ? { id, top: item.getBoundingClientRect().top } : null;
  }

  useLayoutEffect(() => {
    const element = list.current;
    const held = anchor.current;
    if (element && held) {
      const item = find(held.id);
      if (item) {
        const moved = item.getBoundingClientRect().top - held.top;
        if (moved !== 0) element.scrollTop += moved;
      }
    }
    remember();
  }, [change, selectedId]);
}
