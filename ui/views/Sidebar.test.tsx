// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { makeTranslate, type Language } from '../i18n';
import type { SessionSummaryRow } from '../model/session';
import { browseView, type BrowseView } from './browse';
import { SessionList, type ListMemory } from './Sidebar';
import { installFakeLayout, type FakeLayout } from './virtual/fakeLayout';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function summary(i: number, project: string, agent = 'claude-code'): SessionSummaryRow {
  const at = new Date(Date.UTC(2025, 0, 1) - i * 60_000).toISOString();
  return {
    sourceKey: `/logs/${i}.jsonl`, id: `${agent}:${i}`, agent, title: `Session ${i}`,
    project, cwd: `/work/${project}`, startedAt: at, updatedAt: at, messageCount: i % 7, userMessageCount: 1,
    codeBlockCount: 0, filePath: `/logs/${i}.jsonl`, sourceStamp: 's', parserVersion: 1,
  };
}

// Headers are 37 px, sessions 62 px, the list's viewport 600 px.
let layout: FakeLayout;
beforeAll(() => {
  layout = installFakeLayout({
    viewport: 600,
    rowHeight: (row) => (row.querySelector('.project-header') ? 37 : 62),
  });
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

interface Shown {
  view: BrowseView;
  selectedId: string | null;
  loading?: boolean;
  lang?: Language;
}

function List({ view, selectedId, loading = false, lang = 'en', memory }: Shown & { memory: ListMemory }) {
  return (
    <nav className="session-list">
      <SessionList view={view} loading={loading} selectedId={selectedId} lang={lang} t={makeTranslate(lang)} onSelect={() => undefined} memory={memory} />
    </nav>
  );
}

function mount(shown: Shown, memory: ListMemory = { anchor: null }) {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(<List {...shown} memory={memory} />));
  return {
    update: (next: Shown) => act(() => root!.render(<List {...next} memory={memory} />)),
    nav: host.querySelector<HTMLElement>('.session-list')!,
  };
}

const drawnIds = () => [...host!.querySelectorAll('[data-session-id]')].map((b) => b.getAttribute('data-session-id'));
const headers = () => [...host!.querySelectorAll('.project-header')].map((h) => h.textContent);
const scrollTo = (nav: HTMLElement, top: number) =>
  act(() => {
    nav.scrollTop = top;
    nav.dispatchEvent(new Event('scroll'));
  });
// The session whose row is at the top of the viewport.
const topSession = (nav: HTMLElement) => {
  const rows = [...nav.querySelectorAll<HTMLElement>('.virtual-row')];
  const offset = (row: HTMLElement) => Number(/translateY\((-?[\d.]+)px\)/.exec(row.style.transform)![1]);
  const top = rows.filter((r) => offset(r) <= nav.scrollTop && r.querySelector('[data-session-id]')).sort((a, b) => offset(b) - offset(a))[0];
  return { id: top?.querySelector('[data-session-id]')?.getAttribute('data-session-id'), within: nav.scrollTop - (top ? offset(top) : 0) };
};

describe('the virtual session list', () => {
  const many = Array.from({ length: 20_000 }, (_, i) => summary(i, `proj${Math.floor(i / 50) % 40}`));

  it('draws a screenful of 20,000 sessions, in group order, with whole-group counts and the selected row kept', () => {
    const view = browseView(many);
    const selected = many[19_999].id;
    mount({ view, selectedId: selected });
    const ids = drawnIds();
    // 600 px of rows and 8 more at each edge, plus the selected row far below.
    expect(ids.length).toBeGreaterThan(5);
    expect(ids.length).toBeLessThan(30);
    expect(ids.slice(0, 3)).toEqual([many[0].id, many[1].id, many[2].id]);
    expect(ids).toContain(selected);
    expect(host!.querySelector('.session-button.selected')?.getAttribute('data-session-id')).toBe(selected);
    expect(headers()[0]).toBe(`proj0 · ${view.groups[0].sessions.length}`);
    expect(host!.querySelectorAll('.virtual-row').length).toBe(Number(host!.querySelector('.virtual-rows')!.getAttribute('data-drawn')));
  });

  it('draws the rows at the scrolled place and only those', () => {
    const view = browseView(many);
    const { nav } = mount({ view, selectedId: null });
    // Row 1,000 of the list is a session row well into the list.
    const start = view.rows.slice(0, 1000).reduce((y, r) => y + (r.kind === 'header' ? 37 : 62), 0);
    scrollTo(nav, start);
    const row = view.rows[1000];
    expect(row.kind).toBe('session');
    expect(drawnIds()).toContain(row.kind === 'session' ? row.summary.id : '');
    expect(drawnIds()).not.toContain(many[0].id);
    expect(host!.querySelectorAll('.virtual-row').length).toBeLessThan(30);
  });

  it('keeps the reader on their row when new sessions arrive above and when the agent filter changes', () => {
    const mixed = Array.from({ length: 300 }, (_, i) => summary(i + 10, `p${Math.floor(i / 30)}`, i % 3 === 0 ? 'codex' : 'claude-code'));
    const { nav, update } = mount({ view: browseView(mixed), selectedId: null });
    scrollTo(nav, 2000);
    const before = topSession(nav);
    expect(before.id).toBeTruthy();

    // Ten newer sessions of a new project arrive at the top.
    const fresh = Array.from({ length: 10 }, (_, i) => summary(i, 'new'));
    update({ view: browseView([...fresh, ...mixed]), selectedId: null });
    expect(topSession(nav)).toEqual(before);

    // Only Claude Code: the row stays at the top if it is Claude Code's, else
    // the next one of Claude Code's takes its place.
    const claude = [...fresh, ...mixed].filter((s) => s.agent === 'claude-code');
    update({ view: browseView(claude), selectedId: null });
    const after = topSession(nav);
    const oldOrder = [...fresh, ...mixed].map((s) => s.id);
    const survivor = oldOrder.slice(oldOrder.indexOf(before.id!)).find((id) => id.startsWith('claude-code:'));
    expect(after.id).toBe(survivor);
  });

  it('at the very top, shows newer sessions as they arrive', () => {
    const list = Array.from({ length: 100 }, (_, i) => summary(i + 5, 'p'));
    const { nav, update } = mount({ view: browseView(list), selectedId: null });
    update({ view: browseView([summary(0, 'p'), ...list]), selectedId: null });
    expect(nav.scrollTop).toBe(0);
    expect(drawnIds()[0]).toBe(summary(0, 'p').id);
  });

  it('comes back to where it was when drawn again (after search results took its place)', () => {
    const view = browseView(many);
    const memory: ListMemory = { anchor: null };
    const first = mount({ view, selectedId: null }, memory);
    scrollTo(first.nav, 31_000);
    const before = topSession(first.nav);
    act(() => root!.unmount());
    host!.remove();
    const again = mount({ view, selectedId: null }, memory);
    expect(topSession(again.nav)).toEqual(before);
    expect(drawnIds()).not.toContain(many[0].id);
  });

  it.each([
    ['en', true, 'Loading sessions…'],
    ['zh', true, '正在加载会话…'],
    ['en', false, 'No sessions yet.'],
    ['zh', false, '还没有会话。'],
  ] as const)('an empty list in %s while loading=%s reads %s', (lang, loading, text) => {
    mount({ view: browseView([]), selectedId: null, loading, lang });
    expect(host!.querySelector('.list-note')?.textContent).toBe(text);
  });
});
