// One drawn row of a virtual list: placed at its offset and measured by the
// list once it is attached, so rows of any height stack without gaps.
import type { ReactNode } from 'react';
import type { VirtualItem } from '@tanstack/react-virtual';

export function VirtualRow(p: {
  item: VirtualItem;
  measure: (element: HTMLElement | null) => void;
  // Where the list's rows start inside the scrolled element.
  offset?: number;
  className?: string;
  children: ReactNode;
}) {
  return (
    <div
      className={p.className ? `virtual-row ${p.className}` : 'virtual-row'}
      data-index={p.item.index}
      ref={p.measure}
      style={{ transform: `translateY(${p.item.start - (p.offset ?? 0)}px)` }}
    >
      {p.children}
    </div>
  );
}
