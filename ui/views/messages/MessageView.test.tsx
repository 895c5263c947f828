// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { makeTranslate } from '../../i18n';
import type { MessageImage, Session, SessionMessage } from '../../model/session';
import { ImageStrip } from './ImageStrip';
import { installFakeLayout, type FakeLayout } from '../virtual/fakeLayout';
import { MessageList } from './MessageList';
import { MARKDOWN_LIMIT } from '../markdown/render';
import { FOLDED_ROWS, ToolOutput, visibleWindow } from './ToolOutput';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const t = makeTranslate('en');
let root: Root | null = null;
let host: HTMLElement;

// The message list scrolls with the content pane it is drawn in.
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

// jsdom lays nothing out: a pane 2,000 px high, messages 100 px each.
let layout: FakeLayout;
beforeAll(() => {
  Element.prototype.scrollIntoView = vi.fn();
  layout = installFakeLayout({ viewport: 2000, rowHeight: () => 100 });
});
afterAll(() => layout.restore());

const m = (id: string, extra: Partial<SessionMessage>): SessionMessage => ({ id, role: 'assistant', text: '', codeBlocks: [], ...extra });
const session = (messages: SessionMessage[]): Session => ({
  id: 's', agent: 'claude-code', title: 't', project: 'p', cwd: '', startedAt: 'x', updatedAt: 'x',
  messageCount: messages.length, userMessageCount: 0, filePath: '/f', messages,
});

describe('message list', () => {
  const messages = [
    m('u', { role: 'user', text: 'Hello **there**' }),
    m('call', { toolName: 'Bash', toolInput: 'ls -la' }),
    m('res', { role: 'tool', toolName: 'Bash', text: 'a.txt', toolInput: 'ls' }),
    m('callText', { toolName: 'Edit', text: 'Editing now' }),
    m('r', { text: 'Done', thinking: 'ponder', timestamp: '2024-06-01T10:00:00.000Z' }),
    m('empty', {}),
    m('sys', { role: 'system', text: 'Summary' }),
  ];
  const draw = (hideTools: boolean, hideThinking: boolean) =>
    render(<MessageList session={session(messages)} filters={{ hideTools, hideThinking }} onFiltersChange={() => undefined} jumpTarget={null} lang="en" t={t} />);

  it('draws every role with its head, body, tool cards and thinking', () => {
    const el = draw(false, false);
    expect(el.querySelector('.filter-status')).toBeNull();
    expect([...el.querySelectorAll('[id^="msg-"]')].map((n) => n.id)).toEqual(
      ['msg-u', 'msg-call', 'msg-res', 'msg-callText', 'msg-r', 'msg-empty', 'msg-sys']);
    expect(el.querySelector('#msg-u .msg-role')?.textContent).toBe('👤 You');
    expect(el.querySelector('#msg-u .msg-body strong')?.textContent).toBe('there');
    expect(el.querySelector('#msg-sys .msg-role')?.textContent).toBe('ℹ️ Note');
    const call = el.querySelector('#msg-call details.tool-card') as HTMLDetailsElement;
    expect(call.open).toBe(true);
    expect(call.querySelector('.tool-in .output-row')?.textContent).toBe('ls -la');
    expect(el.querySelector('#msg-call .msg-via')?.textContent).toBe('via Bash');
    const result = el.querySelector('#msg-res details.tool-card') as HTMLDetailsElement;
    expect(result.open).toBe(false);
    expect(result.querySelector('summary')?.textContent).toBe('🔧 Tool: Bash');
    expect(el.querySelector('#msg-callText .tool-card')).toBeNull();
    expect(el.querySelector('#msg-r details.thinking summary')?.textContent).toBe('Thinking');
    expect(el.querySelector('#msg-empty .muted-note')?.textContent).toBe('(no text — tool call only)');
  });

  it('with both filters on hides tool traffic and thinking and counts them', () => {
    const el = draw(true, true);
    expect(el.querySelector('.filter-status')?.textContent).toBe('2 tool records hidden · 1 thinking record hidden');
    expect([...el.querySelectorAll('[id^="msg-"]')].map((n) => n.id)).toEqual(['msg-u', 'msg-callText', 'msg-r', 'msg-empty', 'msg-sys']);
    expect(el.querySelector('#msg-callText .msg-via')).toBeNull();
    expect(el.querySelector('.thinking')).toBeNull();
  });

  it('marks failed calls with their exit code, and conversation only hides injected context', () => {
    const list = [
      m('ctx', { role: 'system', text: 'cwd: /srv/app', kind: 'injected-context' }),
      m('fail', { role: 'tool', toolName: 'Bash', text: 'Exit code 2', failed: true, exitCode: 2 }),
      m('denied', { role: 'tool', toolName: 'Read', text: 'File does not exist.', failed: true }),
      m('ok', { role: 'tool', toolName: 'Bash', text: 'fine' }),
    ];
    const el = render(<MessageList session={session(list)} filters={{ hideTools: false, hideThinking: false }} onFiltersChange={() => undefined} jumpTarget={null} lang="en" t={t} />);
    expect(el.querySelector('#msg-fail .tool-failed')?.textContent).toBe('Exit code 2');
    expect(el.querySelector('#msg-denied .tool-failed')?.textContent).toBe('Failed');
    expect(el.querySelector('#msg-ok .tool-failed')).toBeNull();
    expect(el.querySelector('#msg-ctx')).not.toBeNull();
    act(() => root!.render(<MessageList session={session(list)} filters={{ hideTools: true, hideThinking: false }} onFiltersChange={() => undefined} jumpTarget={null} lang="en" t={t} />));
    expect([...el.querySelectorAll('[id^="msg-"]')].map((n) => n.id)).toEqual([]);
  });

  it('offers to show everything when the filters hide every message', () => {
    const onChange = vi.fn();
    const el = render(<MessageList session={session([m('c', { toolName: 'Read' })])} filters={{ hideTools: true, hideThinking: false }} onFiltersChange={onChange} jumpTarget={null} lang="en" t={t} />);
    expect(el.querySelector('.filter-status')?.textContent).toBe('1 tool record hidden');
    expect(el.querySelector('.filtered-empty h3')?.textContent).toBe('Nothing to show with the current filters');
    act(() => (el.querySelector('.filtered-empty button') as HTMLButtonElement).click());
    expect(onChange).toHaveBeenCalledWith({ hideTools: false, hideThinking: false });
  });
});

describe('a long conversation', () => {
  // Every third message is a tool result, so "Conversation only" hides it.
  const long = (count: number) =>
    Array.from({ length: count }, (_, i) =>
      i % 3 === 2 ? m(`t${i}`, { role: 'tool', toolName: 'Bash', text: `out ${i}` }) : m(`m${i}`, { role: i % 3 ? 'assistant' : 'user', text: `Message ${i}` }),
    );
  const drawn = (el: HTMLElement) => [...el.querySelectorAll('[id^="msg-"]')].map((n) => n.id.slice(4));
  const pane = () => host;
  const scrollPane = (top: number) =>
    act(() => {
      pane().scrollTop = top;
      pane().dispatchEvent(new Event('scroll'));
    });
  // Where a drawn message's row starts in the pane's scrolled content.
  const rowStart = (id: string) => {
    const row = document.getElementById(`msg-${id}`)!.closest<HTMLElement>('.virtual-row')!;
    return Number(/translateY\((-?[\d.]+)px\)/.exec(row.style.transform)![1]);
  };
  // As a reader pressing End until the list stops growing.
  const scrollToEnd = () => {
    for (let i = 0; i < 20; i++) scrollPane(pane().scrollHeight - pane().clientHeight);
  };
  const frames = (n: number) => act(() => new Promise<void>((done) => {
    const step = (left: number) => (left === 0 ? done() : requestAnimationFrame(() => step(left - 1)));
    step(n);
  }));
  const list = (messages: SessionMessage[], hideTools = false, jumpTarget: string | null = null) => (
    <MessageList session={session(messages)} filters={{ hideTools, hideThinking: false }} onFiltersChange={() => undefined} jumpTarget={jumpTarget} lang="en" t={t} />
  );

  it('draws a screenful of 10,000 messages, and the end when scrolled there', () => {
    const messages = long(10_000);
    const el = render(list(messages));
    expect(el.querySelector('.message-list')?.getAttribute('data-visible')).toBe('10000');
    expect(drawn(el).slice(0, 3)).toEqual(['m0', 'm1', 't2']);
    expect(drawn(el).length).toBeLessThan(40);
    scrollToEnd();
    expect(drawn(el)).toContain('m9999');
    expect(drawn(el)).not.toContain('m0');
    expect(drawn(el).length).toBeLessThan(40);
  });

  it('brings a jump target far down the list into the document and centres it', async () => {
    const messages = long(10_000);
    const scrolled = vi.mocked(Element.prototype.scrollIntoView);
    scrolled.mockClear();
    const el = render(list(messages, false, 'm5001'));
    await frames(4);
    expect(drawn(el)).toContain('m5001');
    expect(scrolled.mock.contexts.map((c) => (c as Element).id)).toContain('msg-m5001');
    expect(scrolled).toHaveBeenCalledWith({ behavior: 'smooth', block: 'center' });
  });

  it('keeps the message at the top in place when a filter hides others', () => {
    const messages = long(3_000);
    const el = render(list(messages));
    scrollPane(1000 * 134 + 30); // message 1000 at the top, 30 px into it
    expect(rowStart('m1000')).toBe(pane().scrollTop - 30);
    act(() => root!.render(list(messages, true)));
    expect(drawn(el)).not.toContain('t1001');
    expect(rowStart('m1000')).toBe(pane().scrollTop - 30);

  });
});

describe('image strip', () => {
  const png = 'data:image/png;base64,iVBORw0KGgo=';
  const images: MessageImage[] = [
    { id: 'a', status: 'embedded', dataUrl: png, mime: 'image/png' },
    { id: 'b', status: 'remote' },
    { id: 'c', status: 'embedded', dataUrl: png, mime: 'image/png', alt: 'chart' },
    { id: 'd', status: 'limit', alt: 'big one' },
  ];

  it('names entries by alt or position and gives placeholders their reasons', () => {
    const el = render(<ImageStrip images={images} t={t} />);
    expect(el.querySelector('.image-strip')?.getAttribute('aria-label')).toBe('Images in this message');
    const thumbs = [...el.querySelectorAll('button.image-thumb')];
    expect(thumbs.map((b) => b.getAttribute('aria-label'))).toEqual(['Enlarge image: Image 1', 'Enlarge image: chart']);
    const img = thumbs[0].querySelector('img')!;
    expect([img.getAttribute('loading'), img.getAttribute('decoding')]).toEqual(['lazy', 'async']);
    const holders = [...el.querySelectorAll('.image-placeholder')];
    expect(holders.map((h) => [h.getAttribute('data-image-status'), h.getAttribute('aria-label')])).toEqual([
      ['remote', 'Image 2: Remote image, not loaded'],
      ['limit', 'big one: Image limit reached'],
    ]);
  });

  it('turns a thumbnail that fails to decode into a placeholder and closes its viewer', () => {
    const el = render(<ImageStrip images={images} t={t} />);
    const dialog = el.querySelector('dialog')!;
    const thumb = el.querySelector('button.image-thumb') as HTMLButtonElement;
    act(() => thumb.click());
    expect(dialog.open).toBe(true);
    expect(dialog.querySelector('.image-viewer-panel img')?.getAttribute('alt')).toBe('Image 1');
    act(() => thumb.querySelector('img')!.dispatchEvent(new Event('error')));
    expect(dialog.open).toBe(false);
    expect(el.querySelector('[data-image-status="load-failed"]')?.getAttribute('aria-label')).toBe('Image 1: Could not display image');
    expect(el.querySelectorAll('button.image-thumb')).toHaveLength(1);
  });

  it('closes on a backdrop click but not on the image, and returns the focus', () => {
    const el = render(<ImageStrip images={images} t={t} />);
    const dialog = el.querySelector('dialog')!;
    const thumb = el.querySelectorAll('button.image-thumb')[1] as HTMLButtonElement;
    act(() => thumb.click());
    act(() => (dialog.querySelector('.image-viewer-panel img') as HTMLElement).click());
    expect(dialog.open).toBe(true);
    act(() => dialog.click());
    expect(dialog.open).toBe(false);
    expect(document.activeElement).toBe(thumb);
  });
});

describe('sub-agents inside their parent', () => {
  const sub = { id: 'a1', name: 'find todos' };
  const messages = [
    m('u', { role: 'user', text: 'Delegate' }),
    m('call', { role: 'tool', toolName: 'Task', toolInput: '{"description":"find todos"}' }),
    m('done', { text: 'Parent reply' }),
    // Sub-agents' messages follow the parent's in the session.
    m('sub-a1/0', { role: 'user', text: 'Sub prompt', parentCallId: 'call', subagent: sub }),
    m('sub-a1/1', { role: 'tool', toolName: 'Bash', text: 'SUB-OUTPUT', parentCallId: 'call', subagent: sub }),
  ];
  const draw = (jumpTarget: string | null, hideTools = false) =>
    render(
      <MessageList session={session(messages)} filters={{ hideTools, hideThinking: false }} onFiltersChange={() => undefined} jumpTarget={jumpTarget} lang="en" t={t} />,
    );
  const rowTexts = (el: HTMLElement) => [...el.querySelectorAll('.message-row')].map((row) => row.textContent ?? '');

  it('shows a closed group at the starting call that opens to its messages', () => {
    const el = draw(null);
    const toggle = el.querySelector<HTMLButtonElement>('[data-action="toggle-subagent"]')!;
    expect(toggle.textContent).toContain('Sub-agent: find todos — 2 messages');
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    expect(el.textContent).not.toContain('Sub prompt');
    const texts = rowTexts(el);
    expect(texts.findIndex((text) => text.includes('Sub-agent'))).toBe(2);
    expect(texts[3]).toContain('Parent reply');

    act(() => toggle.click());
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    const open = rowTexts(el);
    expect(open[3]).toContain('Sub prompt');
    expect(open[5]).toContain('Parent reply');
    expect(el.querySelectorAll('.subagent-message')).toHaveLength(2);
    act(() => toggle.click());
    expect(el.textContent).not.toContain('Sub prompt');
  });

  it('opens the group that holds the jump target, and keeps the group where its hidden call was', () => {
    const el = draw('sub-a1/1');
    expect(el.querySelector('[data-action="toggle-subagent"]')!.getAttribute('aria-expanded')).toBe('true');
    expect(el.querySelector('#msg-sub-a1\\/1')).not.toBeNull();
    act(() => root!.unmount());
    root = null;
    const hidden = draw(null, true);
    const texts = rowTexts(hidden);
    expect(texts[1]).toContain('Sub-agent: find todos');
    expect(texts[2]).toContain('Parent reply');
  });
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

  // The page's clock, held still so that a render is one frame of work.
  let clock = 1e9;
  const holdClock = () => vi.spyOn(performance, 'now').mockImplementation(() => clock);
  const nextFrameLater = async () => {
    clock += 1000;
    await nextFrame();
  };
  afterEach(() => vi.restoreAllMocks());

  it('converts a reply to Markdown up to the limit and shows a longer one as plain text', async () => {
    holdClock();
    await nextFrameLater();
    const filler = (n: number) => '**bold** ' + 'word '.repeat(Math.ceil(n / 5));
    const el = draw([m('short', { text: filler(MARKDOWN_LIMIT - 100).slice(0, MARKDOWN_LIMIT) }), m('long', { text: filler(MARKDOWN_LIMIT) })]);
    expect(el.querySelector('#msg-short .msg-body strong')?.textContent).toBe('bold');
    expect(el.querySelector('#msg-long .msg-body strong')).toBeNull();
    expect(el.querySelector('#msg-long .muted-note')?.textContent).toBe('A long message, shown as plain text.');
    expect(el.querySelector('#msg-long .output-row')?.textContent?.startsWith('**bold** word')).toBe(true);
  });

  it('converts as many new replies as one frame allows, the rest plain until later frames', async () => {
    holdClock();
    await nextFrameLater();
    const replies = Array.from({ length: 6 }, (_, i) => m(`r${i}`, { text: `**reply ${i}** ${'text '.repeat(2000)}` }));
    const el = draw(replies);
    const converted = () => replies.map((r) => el.querySelector(`#msg-${r.id} .msg-body strong`) !== null);
    expect(converted()).toEqual([true, true, false, false, false, false]);
    expect(el.querySelector('#msg-r5 .md-pending')?.textContent?.startsWith('**reply 5** text')).toBe(true);
    for (let i = 0; i < 3; i++) await nextFrameLater();
    expect(converted()).toEqual([true, true, true, true, true, true]);
  });
});
