// For page tests under jsdom, which lays nothing out: a scrolling element of
// a fixed height, rows of given heights, and scrolling that moves scrollTop
// and reports it, as the engine would.

export interface FakeLayoutOptions {
  // Height of every scrolling element (the list's viewport).
  viewport: number;
  // Height of a drawn virtual row.
  rowHeight: (row: HTMLElement) => number;
}

export interface FakeLayout {
  restore(): void;
}

export function installFakeLayout({ viewport, rowHeight }: FakeLayoutOptions): FakeLayout {
  const proto = HTMLElement.prototype;
  const saved = {
    clientHeight: Object.getOwnPropertyDescriptor(Element.prototype, 'clientHeight'),
    offsetHeight: Object.getOwnPropertyDescriptor(proto, 'offsetHeight'),
    scrollHeight: Object.getOwnPropertyDescriptor(Element.prototype, 'scrollHeight'),
    scrollTo: Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTo'),
    scrollTop: Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop'),
  };
  const rawScrollTop = saved.scrollTop!;
  const isScroller = (el: Element) => el.matches('.session-list, .content');
  const contentHeight = (el: Element): number => {
    const rows = el.querySelector<HTMLElement>('.virtual-rows');
    return rows ? parseFloat(rows.style.height || '0') : 0;
  };
  Object.defineProperty(Element.prototype, 'clientHeight', {
    configurable: true,
    get(this: Element) {
      return isScroller(this) ? viewport : 0;
    },
  });
  Object.defineProperty(Element.prototype, 'scrollHeight', {
    configurable: true,
    get(this: Element) {
      return isScroller(this) ? Math.max(viewport, contentHeight(this)) : 0;
    },
  });
  // As in a browser, the offset never passes the end of the content, even
  // when the content shrinks under it.
  Object.defineProperty(Element.prototype, 'scrollTop', {
    configurable: true,
    get(this: Element) {
      const raw = rawScrollTop.get!.call(this) as number;
      return isScroller(this) ? Math.max(0, Math.min(raw, this.scrollHeight - this.clientHeight)) : raw;
    },
    set(this: Element, value: number) {
      rawScrollTop.set!.call(this, value);
    },
  });
  Object.defineProperty(proto, 'offsetHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains('virtual-row') ? rowHeight(this) : 0;
    },
  });
  Object.defineProperty(Element.prototype, 'scrollTo', {
    configurable: true,
    value(this: Element, options: ScrollToOptions | number, y?: number) {
      const top = typeof options === 'number' ? (y ?? 0) : (options.top ?? this.scrollTop);
      this.scrollTop = top;
      this.dispatchEvent(new Event('scroll'));
    },
  });
  return {
    restore() {
      for (const [name, descriptor] of Object.entries(saved)) {
        const target = name === 'offsetHeight' ? proto : Element.prototype;
        if (descriptor) Object.defineProperty(target, name, descriptor);
        else delete (target as unknown as Record<string, unknown>)[name];
      }
    },
  };
}
