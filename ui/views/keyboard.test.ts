// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { handleShortcut, type ShortcutContext } from './keyboard';

function context(over: Partial<ShortcutContext> = {}): ShortcutContext {
  return {
    focusSearch: vi.fn(() => true),
    blurSearch: vi.fn(() => false),
    clearSearchAndJump: vi.fn(),
    hasSessions: true,
    hasSelection: true,
    next: vi.fn(),
    previous: vi.fn(),
    exportSelected: vi.fn(),
    toggleInsights: vi.fn(),
    openSources: vi.fn(),
    openPreferences: vi.fn(),
    showHelp: vi.fn(),
    toEdge: vi.fn(),
    copyResume: vi.fn(),
    stepHit: vi.fn(() => false),
    ...over,
  };
}

const press = (key: string, init: KeyboardEventInit = {}) => new KeyboardEvent('keydown', { key, cancelable: true, ...init });

describe('the reading shortcuts', () => {
  it.each([
    ['?', (c: ShortcutContext) => expect(c.showHelp).toHaveBeenCalled()],
    ['g', (c: ShortcutContext) => expect(c.toEdge).toHaveBeenCalledWith('top')],
    ['G', (c: ShortcutContext) => expect(c.toEdge).toHaveBeenCalledWith('bottom')],
    ['c', (c: ShortcutContext) => expect(c.copyResume).toHaveBeenCalled()],
  ])('%s acts and keeps the key from the page', (key, check) => {
    const ctx = context();
    const event = press(key);
    handleShortcut(event, document.body, ctx);
    check(ctx);
    expect(event.defaultPrevented).toBe(true);
  });

  const input = document.createElement('input');
  it.each([
    ['typed in the search box', press('c'), input, context()],
    ['Ctrl+C copying text', press('c', { ctrlKey: true }), document.body, context()],
    ['Ctrl+G', press('g', { ctrlKey: true }), document.body, context()],
    ['g with no session open', press('g'), document.body, context({ hasSelection: false })],
    ['c with no session open', press('c'), document.body, context({ hasSelection: false })],
    ['? typed in the box', press('?'), input, context()],
  ])('nothing for %s', (_name, event, active, ctx) => {
    handleShortcut(event, active, ctx);
    expect(ctx.showHelp).not.toHaveBeenCalled();
    expect(ctx.toEdge).not.toHaveBeenCalled();
    expect(ctx.copyResume).not.toHaveBeenCalled();
    expect(event.defaultPrevented).toBe(false);
  });
});
