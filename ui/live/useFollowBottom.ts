// Keeps a growing conversation readable: a reader at the bottom of the
// scrolling area stays there as messages are appended; a reader elsewhere
// keeps their place and is told how many messages arrived below.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';

// Closer than this to the end counts as "at the bottom".
export const BOTTOM_SLACK_PX = 48;

export function isAtBottom(element: Pick<HTMLElement, 'scrollHeight' | 'scrollTop' | 'clientHeight'>): boolean {
  return element.scrollHeight - element.scrollTop - element.clientHeight <= BOTTOM_SLACK_PX;
}

export interface FollowBottom {
  // Messages appended below while the reader was elsewhere.
  unseen: number;
  jumpToBottom: () => void;
}

// `anchor` is an element inside the scrolling area (found as `scrollSelector`);
// `count` is the number of visible messages.
export function useFollowBottom(anchor: RefObject<HTMLElement | null>, count: number, scrollSelector = '.content'): FollowBottom {
  const [unseen, setUnseen] = useState(0);
  const atBottom = useRef(false);
  const previous = useRef(count);
  const scroller = useCallback(() => anchor.current?.closest<HTMLElement>(scrollSelector) ?? null, [anchor, scrollSelector]);

  useEffect(() => {
    const element = scroller();
    if (!element) return;
    atBottom.current = isAtBottom(element);
    const onScroll = () => {
      atBottom.current = isAtBottom(element);
      if (atBottom.current) setUnseen(0);
    };
    element.addEventListener('scroll', onScroll, { passive: true });
    return () => element.removeEventListener('scroll', onScroll);
  }, [scroller]);

  useLayoutEffect(() => {
    const grown = count - previous.current;
    previous.current = count;
    if (grown <= 0) return;
    const element = scroller();
    if (!element) return;
    if (atBottom.current) {
      element.scrollTop = element.scrollHeight;
    } else {
      setUnseen((n) => n + grown);
    }
  }, [count, scroller]);

  const jumpToBottom = useCallback(() => {
    const element = scroller();
    setUnseen(0);
    atBottom.current = true;
    if (element) element.scrollTop = element.scrollHeight;
  }, [scroller]);

  return { unseen, jumpToBottom };
}
