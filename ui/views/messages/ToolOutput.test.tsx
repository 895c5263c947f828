// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { makeTranslate } from '../../i18n';
import type { Session, SessionMessage } from '../../model/session';
import { MARKDOWN_LIMIT } from '../markdown/render';
import { installFakeLayout, type FakeLayout } from '../virtual/fakeLayout';
import { MessageList } from './MessageList';
import { FOLDED_ROWS, ToolOutput, visibleWindow } from './ToolOutput';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const t = makeTranslate('en');
let root: Root | null = null;
let host: HTMLElement;

function render(node: React.ReactNode): HTMLElement {
  host = document.createElement('div');
  host.className = 'content';
  document.body.append(host);
  root = createRoot(host);
  act(() => root!.render(node));
  return host;
}

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  host?.remove();
});

const numbered = (count: number) => Array.from({ length: count }, (_, i) => `\u001b[32mline ${i}\u001b[0m`).join('\n');
const drawnRows = (el: Element) => [...el.querySelectorAll('.output-row')].map((r) => r.textContent);
const nextFrame = () => act(() => new Promise<void>((done) => requestAnimationFrame(() => done())));

describe('tool output', () => {
  it('shows a short output whole, as its lines without escape codes, with no "Show all"', () => {
    const el = render(<ToolOutput text={'ok\n\u001b[1mbold\u001b[0m\n'} t={t} />);
    expect(drawnRows(el)).toEqual(['ok', 'bold']);
    expect(el.querySelector('[data-action="show-all-lines"]')).toBeNull();
    expect(el.textContent).not.toContain('\u001b');
  });

  it('folds a long output to its first rows, then shows all of it drawing only the rows on screen', async () => {
    const el = render(<ToolOutput text={numbered(100_000)} t={t} />);
    expect(drawnRows(el)).toEqual(Array.from({ length: FOLDED_ROWS }, (_, i) => `line ${i}`));
    const showAll = el.querySelector<HTMLButtonElement>('[data-action="show-all-lines"]')!;
    expect(showAll.textContent).toBe('Show all 100,000 lines');
    act(() => showAll.click());
    const view = el.querySelector<HTMLElement>('.output-view')!;
    expect(view.dataset.rows).toBe('100000');
    expect(drawnRows(el)[0]).toBe('line 0');
    expect(drawnRows(el).length).toBeLessThan(100);
    // Scrolled to the middle, the rows there are drawn and the first are gone.
    Object.defineProperty(view, 'clientHeight', { configurable: true, value: 540 });
    Object.defineProperty(view, 'scrollTop', { configurable: true, value: 50_000 * 18 });
    act(() => view.dispatchEvent(new Event('scroll')));
    await nextFrame();
    expect(drawnRows(el)).toContain('line 50000');
    expect(drawnRows(el)).not.toContain('line 0');
    expect(drawnRows(el).length).toBeLessThan(100);
  });

  it('copies the whole output without its escape codes', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    const el = render(<ToolOutput text={numbered(30)} t={t} />);
    const copy = el.querySelector<HTMLButtonElement>('[data-action="copy-output"]')!;
    await act(async () => copy.click());
    expect(writeText).toHaveBeenCalledWith(Array.from({ length: 30 }, (_, i) => `line ${i}`).join('\n'));
    expect(copy.textContent).toBe('Copied');
    Reflect.deleteProperty(navigator, 'clipboard');
  });
});

describe('the rows on screen of a scrolling view', () => {
  it('maps a view too tall to lay out onto all its rows, the last at its end', () => {
    const rows = 10_000_000;
    const top = visibleWindow(0, 540, rows);
    expect(top.from).toBe(0);
    const end = visibleWindow(8_000_000 - 540, 540, rows);
    expect(end.to).toBe(rows);
    expect(end.to - end.from).toBeLessThan(100);
    const middle = visibleWindow(4_000_000, 540, rows);
    expect(middle.from).toBeGreaterThan(rows * 0.49);
    expect(middle.to).toBeLessThan(rows * 0.51);
  });
});

describe('messages with heavy texts', () => {
  let layout: FakeLayout;
  beforeAll(() => {
    layout = installFakeLayout({ viewport: 2000, rowHeight: () => 100 });
  });
  afterAll(() => layout.restore());
  const m = (id: string, extra: Partial<SessionMessage>): SessionMessage => ({ id, role: 'assistant', text: '', codeBlocks: [], ...extra });
  const session = (messages: SessionMessage[]): Session => ({
    id: 's', agent: 'claude-code', title: 't', project: 'p', cwd: '', startedAt: 'x', updatedAt: 'x',
    messageCount: messages.length, userMessageCount: 0, filePath: '/f', messages,
  });
  const draw = (messages: SessionMessage[]) =>
    render(<MessageList session={session(messages)} filters={{ hideTools: false, hideThinking: false }} onFiltersChange={() => undefined} jumpTarget={null} lang="en" t={t} />);
  const toggle = (details: HTMLDetailsElement) =>
    act(() => {
      details.open = true;
      details.dispatchEvent(new Event('toggle'));
    });

  it('draws nothing of a closed tool card or thinking but its summary, and the output once opened', () => {
    const el = draw([
      m('res', { role: 'tool', toolName: 'Bash', toolInput: 'make', text: '**not markdown**\n' + numbered(5000) }),
      m('r', { text: 'Done', thinking: 'secret *ponder*' }),
    ]);
    const card = el.querySelector<HTMLDetailsElement>('#msg-res details.tool-result')!;
    expect(card.textContent).toBe('🔧 Tool: Bash');
    expect(el.querySelector('#msg-r .thinking')!.textContent).toBe('Thinking');
    toggle(card);
    expect(card.querySelector('.tool-in .output-row')?.textContent).toBe('make');
    expect(drawnRows(card.querySelector('.tool-out')!).slice(0, 2)).toEqual(['**not markdown**', 'line 0']);
    expect(card.querySelector('strong')).toBeNull();
    expect(card.querySelector('.tool-out [data-action="show-all-lines"]')?.textContent).toBe('Show all 5,001 lines');
    toggle(el.querySelector<HTMLDetailsElement>('#msg-r .thinking')!);
    expect(el.querySelector('#msg-r .thinking-body em')?.textContent).toBe('ponder');
  });

  it('converts a reply to Markdown up to the limit and shows a longer one as plain text', () => {
    const filler = (n: number) => '**bold** ' + 'word '.repeat(Math.ceil(n / 5));
    const el = draw([m('short', { text: filler(MARKDOWN_LIMIT - 100).slice(0, MARKDOWN_LIMIT) }), m('long', { text: filler(MARKDOWN_LIMIT) })]);
    expect(el.querySelector('#msg-short .msg-body strong')?.textContent).toBe('bold');
    expect(el.querySelector('#msg-long .msg-body strong')).toBeNull();
    expect(el.querySelector('#msg-long .muted-note')?.textContent).toBe('A long message, shown as plain text.');
    expect(el.querySelector('#msg-long .output-row')?.textContent?.startsWith('**bold** word')).toBe(true);
  });
});
