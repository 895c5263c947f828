// @vitest-environment jsdom
import { act, createRef } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { makeTranslate } from '../../i18n';
import { installFakeLayout, type FakeLayout } from '../virtual/fakeLayout';
import { SearchResults, type HitFocus } from './SearchResults';
import type { MessageHit } from './searchState';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Hits are 70 px, the list's viewport 600 px.
let layout: FakeLayout;
beforeAll(() => {
  layout = installFakeLayout({ viewport: 600, rowHeight: () => 70 });
});
afterAll(() => layout.restore());

let root: Root | null = null;
let host: HTMLElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
  host = null;
});

const hits: MessageHit[] = Array.from({ length: 100 }, (_, i) => ({
  sessionId: `s${i % 7}`, messageId: `m${i}`, messageIndex: i, score: -i, snippet: `hit <mark>${i}</mark>`, title: `Session ${i % 7}`, agent: 'codex',
}));

function mount() {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  const focus = createRef<HitFocus>();
  const box = document.createElement('input');
  document.body.appendChild(box);
  const onBackToBox = vi.fn(() => box.focus());
  const onOpen = vi.fn();
  act(() =>
    root!.render(
      <nav className="session-list">
        <SearchResults query="hit" hits={hits} inFlight={false} searching={false} indexUpdating={false} messageCount={() => 3200}
          lang="en" onOpen={onOpen} onBackToBox={onBackToBox} t={makeTranslate('en')} focusRef={focus} />
      </nav>,
    ),
  );
  return { focus, onBackToBox, onOpen, nav: host.querySelector<HTMLElement>('.session-list')!, box };
}

const drawn = () => [...host!.querySelectorAll<HTMLElement>('.hit-button')].map((b) => Number(b.dataset.hitIndex));
const focused = () => (document.activeElement as HTMLElement | null)?.dataset?.hitIndex;
const key = (name: string) =>
  act(() => {
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
  });

describe('the virtual search results', () => {
  it('draws a screenful of the hits with their place in the session', () => {
    mount();
    expect(drawn()[0]).toBe(0);
    expect(drawn().length).toBeLessThan(25);
    expect(host!.querySelector('.hit-position')?.textContent).toBe(' · message 1 of 3,200');
    expect(host!.querySelector('.project-header')?.textContent).toBe('100+ results for “hit”');
  });

  it('goes from the box down through hits not yet drawn and back to the box', () => {
    const { focus, onBackToBox, nav } = mount();
    act(() => void focus.current!.focusFirst());
    expect(focused()).toBe('0');
    for (let i = 0; i < 30; i++) key('ArrowDown');
    // Hit 30 was far below the first screenful: drawn, scrolled to and focused.
    expect(focused()).toBe('30');
    expect(nav.scrollTop).toBeGreaterThan(0);
    expect(drawn()).not.toContain(0);
    key('ArrowUp');
    expect(focused()).toBe('29');
    key('Escape');
    expect(onBackToBox).toHaveBeenCalledTimes(1);
    act(() => void focus.current!.focusFirst());
    expect(focused()).toBe('0');
    key('ArrowUp');
    expect(onBackToBox).toHaveBeenCalledTimes(2);
  });

  it('stops at the last hit', () => {
    const { focus } = mount();
    act(() => void focus.current!.focusFirst());
    for (let i = 0; i < 105; i++) key('ArrowDown');
    expect(focused()).toBe('99');
  });
});
