// Marks the search's words wherever the conversation shows them, without
// touching the page's text: the matches become ranges of a CSS highlight
// ("search-match"). The list is virtual, so the ranges are found again
// whenever its rows change; the work is bounded by the rows drawn.
import { useEffect } from 'react';

const HIGHLIGHT = 'search-match';
const MAX_RANGES = 2000;

interface HighlightRegistry {
  set(name: string, highlight: unknown): void;
  delete(name: string): void;
}
type HighlightConstructor = new (...ranges: Range[]) => unknown;

function registry(): { highlights: HighlightRegistry; Highlight: HighlightConstructor } | null {
  const css = (globalThis as { CSS?: { highlights?: HighlightRegistry } }).CSS;
  const Highlight = (globalThis as { Highlight?: HighlightConstructor }).Highlight;
  return css?.highlights && Highlight ? { highlights: css.highlights, Highlight } : null;
}

const WORD = /[\p{L}\p{N}_]/u;

// Where each word begins a match in `text`, case folded: a word matches the
// beginnings of words, as the index does.
export function matchesIn(text: string, words: readonly string[]): Array<[number, number]> {
  const lower = text.toLowerCase();
  const out: Array<[number, number]> = [];
  for (const word of words) {
    const needle = word.toLowerCase();
    if (needle === '') continue;
    for (let at = lower.indexOf(needle); at >= 0; at = lower.indexOf(needle, at + needle.length)) {
      const before = at > 0 ? lower[at - 1]! : '';
      if (before === '' || !WORD.test(before) || !WORD.test(needle[0]!)) out.push([at, at + needle.length]);
    }
  }
  return out;
}

// `pane` stays while conversations come and go; the matches are looked for in
// its `rows`.
export function useMatchHighlight(pane: string, rows: string, words: readonly string[]): void {
  const key = words.join('\u0000');
  useEffect(() => {
    const api = registry();
    const container = document.querySelector(pane);
    if (!api || !container || key === '') return undefined;
    const words = key.split('\u0000');
    let frame = 0;
    const mark = () => {
      frame = 0;
      const ranges: Range[] = [];
      const list = container.querySelector(rows);
      if (!list) return api.highlights.delete(HIGHLIGHT);
      const walker = document.createTreeWalker(list, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node && ranges.length < MAX_RANGES; node = walker.nextNode()) {
        for (const [from, to] of matchesIn(node.nodeValue ?? '', words)) {
          const range = document.createRange();
          range.setStart(node, from);
          range.setEnd(node, to);
          ranges.push(range);
        }
      }
      api.highlights.set(HIGHLIGHT, new api.Highlight(...ranges));
    };
    const observer = new MutationObserver(() => {
      if (frame === 0) frame = requestAnimationFrame(mark);
    });
    observer.observe(container, { childList: true, subtree: true, characterData: true });
    mark();
    return () => {
      observer.disconnect();
      if (frame !== 0) cancelAnimationFrame(frame);
      api.highlights.delete(HIGHLIGHT);
    };
  }, [pane, rows, key]);
}
