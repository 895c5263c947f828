// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { makeTranslate } from '../../i18n';
import type { MessageImage, Session, SessionMessage } from '../../model/session';
import { ImageStrip } from './ImageStrip';
import { MessageList } from './MessageList';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
const t = makeTranslate('en');
let root: Root | null = null;
let host: HTMLElement;

function render(node: React.ReactNode): HTMLElement {
  host = document.createElement('div');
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

beforeAll(() => {
  // jsdom has no layout; the list falls back to drawing everything without it.
  Element.prototype.scrollIntoView = vi.fn();
});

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
    expect(call.querySelector('pre.tool-input')?.textContent).toBe('ls -la');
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

  it('offers to show everything when the filters hide every message', () => {
    const onChange = vi.fn();
    const el = render(<MessageList session={session([m('c', { toolName: 'Read' })])} filters={{ hideTools: true, hideThinking: false }} onFiltersChange={onChange} jumpTarget={null} lang="en" t={t} />);
    expect(el.querySelector('.filter-status')?.textContent).toBe('1 tool record hidden');
    expect(el.querySelector('.filtered-empty h3')?.textContent).toBe('Nothing to show with the current filters');
    act(() => (el.querySelector('.filtered-empty button') as HTMLButtonElement).click());
    expect(onChange).toHaveBeenCalledWith({ hideTools: false, hideThinking: false });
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
