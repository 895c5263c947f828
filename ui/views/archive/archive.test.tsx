// @vitest-environment jsdom
// The archive in the window: sessions whose log files are gone, forgetting
// them, sources that moved, and the preferences that govern kept copies;
// the real controller and scan over the fake core.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { formatDate } from '../../i18n';
import { createPageOperations } from '../../operations';
import { createSyncController, type SyncController } from '../../sync/controller';
import { FakeCore } from '../../testing/fakeCore';
import { settle } from '../../testing/settle';
import { App } from '../App';
import { installFakeLayout, type FakeLayout } from '../virtual/fakeLayout';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let layout: FakeLayout;
beforeAll(() => {
  layout = installFakeLayout({ viewport: 600, rowHeight: (row) => (row.querySelector('.project-header') ? 37 : 62) });
});
afterAll(() => layout.restore());

const REMOVED_AT = '2025-04-01T10:00:00.000Z';
const A = 'codex:/h/a.jsonl';
const B = 'codex:/h/b.jsonl';
const C = 'codex:/h/c.jsonl';

let core: FakeCore;
let controller: SyncController;
let root: Root | null = null;
let host: HTMLElement;

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('tk.lang', 'en');
  core = new FakeCore();
  core.addSource('codex', '/h/a.jsonl', '1', { title: 'Alpha', updatedAt: '2025-03-03T00:00:00.000Z' });
  core.addSource('codex', '/h/b.jsonl', '1', { title: 'Beta', updatedAt: '2025-03-02T00:00:00.000Z', messages: [{ role: 'user', text: 'kept words' }] });
  core.addSource('codex', '/h/c.jsonl', '1', { title: 'Gamma', updatedAt: '2025-03-01T00:00:00.000Z' });
  core.keptBytes.set('/h/a.jsonl', 1024);
  core.keptBytes.set('/h/b.jsonl', 2048);
  core.keptBytes.set('/h/c.jsonl', 0);
  controller = createSyncController({ invoke: core.invoke, parse: core.parse });
});

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  host.remove();
  controller.dispose();
});

async function flush(): Promise<void> {
  await act(async () => {
    await settle();
    await new Promise((r) => setTimeout(r, 0));
    await settle();
  });
}

async function show(): Promise<void> {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  const operations = createPageOperations(core.invoke, () => Promise.reject('no shell'));
  act(() => root!.render(<App controller={controller} operations={operations} />));
  await flush();
}

// A rescan through the page's controller, as the Rescan button runs it.
async function rescan(): Promise<void> {
  await act(async () => {
    await controller.runScan(false);
  });
  await flush();
}

async function open(id: string): Promise<void> {
  act(() => controller.selectSession(id));
  await flush();
}

async function click(selector: string): Promise<void> {
  const element = host.ownerDocument.querySelector<HTMLElement>(selector);
  expect(element, selector).not.toBeNull();
  act(() => element!.click());
  await flush();
}

const listedIds = () => Array.from(document.querySelectorAll<HTMLElement>('.session-button')).map((b) => b.dataset.sessionId);
const dialog = (name: string) => document.querySelector<HTMLElement>(`[data-dialog="${name}"]`);

async function removeB(): Promise<void> {
  core.deleteKept('/h/b.jsonl', REMOVED_AT);
  await rescan();
}

describe('a session whose log file is gone', () => {
  it('is listed with a mark, opens with the kept-copy notice and its messages', async () => {
    await show();
    await removeB();
    expect(listedIds()).toEqual([A, B, C]);
    const date = formatDate('en', REMOVED_AT);
    const marks = document.querySelectorAll<HTMLElement>('.session-button [data-kept-copy]');
    expect(marks).toHaveLength(1);
    expect(marks[0].closest<HTMLElement>('.session-button')!.dataset.sessionId).toBe(B);
    expect(marks[0].title).toBe(`Kept copy: the log file was removed from disk on ${date}`);

    await open(B);
    expect(document.querySelector('[data-notice="kept-copy"]')?.textContent).toBe(`Kept copy — removed from disk on ${date}`);
    expect(document.querySelector('.conversation')?.textContent).toContain('kept words');
    // A session still on disk shows no notice.
    await open(A);
    expect(document.querySelector('[data-notice="kept-copy"]')).toBeNull();
  });

  it('stays open with the notice when its source goes while it is read', async () => {
    await show();
    await open(B);
    await act(async () => {
      core.remove('/h/b.jsonl');
      await controller.live.applyChanges(core.listed, [], ['/h/b.jsonl']);
    });
    await flush();
    expect(controller.getState().selectedId).toBe(B);
    expect(document.querySelector('[data-notice="kept-copy"]')).not.toBeNull();
    expect(document.querySelector('.conversation')?.textContent).toContain('kept words');
  });
});

describe('forgetting a session', () => {
  it('asks first; confirmed, the core forgets it, the list drops it and the next session opens', async () => {
    await show();
    await removeB();
    await open(B);

    await click('.conversation [data-action="forget-session"]');
    expect(dialog('forget-session')?.textContent).toContain('“Beta” and its kept copy will be removed');
    await click('[data-dialog="forget-session"] [data-action="cancel"]');
    expect(dialog('forget-session')).toBeNull();
    expect(core.callsOf('forget_sessions')).toHaveLength(0);

    await click('.conversation [data-action="forget-session"]');
    await click('[data-dialog="forget-session"] [data-action="confirm"]');
    expect(core.callsOf('forget_sessions').map((call) => call.args)).toEqual([{ ids: [B] }]);
    expect(listedIds()).toEqual([A, C]);
    expect(controller.getState().selectedId).toBe(C);
  });

  it('from the list context menu, also for a session still on disk (which says it comes back)', async () => {
    await show();
    const row = document.querySelector<HTMLElement>(`.session-button[data-session-id="${C}"]`)!;
    act(() => void row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 30, clientY: 40 })));
    await flush();
    await click('[data-menu="session"] [data-action="forget-session"]');
    expect(dialog('forget-session')?.textContent).toContain('the next scan reads it again');
    await click('[data-dialog="forget-session"] [data-action="confirm"]');
    expect(core.callsOf('forget_sessions').map((call) => call.args)).toEqual([{ ids: [C] }]);
  });

  it('shows the core’s refusal and keeps the session', async () => {
    await show();
    core.forgetError = 'database is locked';
    await open(A);
    await click('.conversation [data-action="forget-session"]');
    await click('[data-dialog="forget-session"] [data-action="confirm"]');
    expect(document.querySelector('[data-notice="forget-error"]')?.textContent).toContain('Could not forget: database is locked');
    expect(listedIds()).toEqual([A, B, C]);
    expect(controller.getState().selectedId).toBe(A);
  });
});

describe('a source that moved', () => {
  it('keeps the open session open under its new id, never jumping to the newest', async () => {
    await show();
    await open(C);
    const selections: (string | null)[] = [];
    controller.subscribe(() => {
      const id = controller.getState().selectedId;
      if (selections[selections.length - 1] !== id) selections.push(id);
    });
    core.move('/h/c.jsonl', '/h/moved/c.jsonl', C, 'codex:/h/moved/c.jsonl');
    await rescan();
    expect(controller.getState().selectedId).toBe('codex:/h/moved/c.jsonl');
    expect(selections).not.toContain(A);
    expect(listedIds()).toEqual([A, B, 'codex:/h/moved/c.jsonl']);
    expect(document.querySelector('.source-line')?.textContent).toContain('/h/moved/c.jsonl');
  });
});

describe('the preferences', () => {
  async function openPreferences(): Promise<HTMLElement> {
    act(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: ',', ctrlKey: true, bubbles: true })));
    await flush();
    const box = dialog('preferences');
    expect(box).not.toBeNull();
    return box!;
  }

  it('opens with Ctrl+, keeps the focus inside, closes with Esc, and stores every choice', async () => {
    await show();
    const box = await openPreferences();
    expect(box.getAttribute('role')).toBe('dialog');
    expect(box.getAttribute('aria-modal')).toBe('true');
    expect(document.getElementById(box.getAttribute('aria-labelledby')!)?.textContent).toBe('Preferences');
    expect(box.contains(document.activeElement)).toBe(true);
    expect(box.querySelector('[data-kept-space]')?.textContent).toBe('Kept copies use 3.0 KB (3 files); 0 removed from disk');

    // Tab past the last control comes back to the first, Shift+Tab the other way.
    const controls = Array.from(box.querySelectorAll<HTMLElement>('button:not([disabled]), input:not([disabled]), select'));
    controls[controls.length - 1].focus();
    act(() => void controls[controls.length - 1].dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true })));
    expect(document.activeElement).toBe(controls[0]);
    act(() => void controls[0].dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', shiftKey: true, bubbles: true, cancelable: true })));
    expect(document.activeElement).toBe(controls[controls.length - 1]);

    const theme = box.querySelector<HTMLSelectElement>('select[data-action="theme"]')!;
    act(() => {
      theme.value = 'dark';
      theme.dispatchEvent(new Event('change', { bubbles: true }));
    });
    for (const action of ['include-tools', 'follow-activity', 'check-updates', 'hides-thinking']) {
      act(() => box.querySelector<HTMLInputElement>(`[data-action="${action}"]`)!.click());
    }
    await flush();
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect({
      theme: localStorage.getItem('tk.theme'),
      includeTools: localStorage.getItem('tk.includeToolCalls'),
      follow: localStorage.getItem('tk.followActivity'),
      updates: localStorage.getItem('tk.checkUpdates'),
      thinking: localStorage.getItem('tk.conversationHidesThinking'),
    }).toEqual({ theme: 'dark', includeTools: 'true', follow: 'false', updates: 'false', thinking: 'false' });

    act(() => void document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })));
    await flush();
    expect(dialog('preferences')).toBeNull();

    // "Conversation only" now hides tool calls and not thinking.
    await click('[data-action="conversation-only"]');
    expect(document.querySelector('[data-action="conversation-only"]')?.getAttribute('aria-pressed')).toBe('true');
    expect([localStorage.getItem('tk.hideToolCalls'), localStorage.getItem('tk.hideThinking')]).toEqual(['true', 'false']);
  });

  it('turning kept copies off tells the core and asks about the removed sessions already kept', async () => {
    await show();
    await removeB();
    let box = await openPreferences();
    await click('[data-dialog="preferences"] [data-action="keep-copies"]');
    expect(core.callsOf('set_keep_copies').map((call) => call.args)).toEqual([{ enabled: false }]);
    expect(dialog('keep-off')?.textContent).toContain('1 session whose log files are gone');
    await click('[data-dialog="keep-off"] [data-action="cancel"]');
    expect(core.callsOf('forget_removed_sessions')).toHaveLength(0);
    expect(listedIds()).toEqual([A, B, C]);
    box = dialog('preferences')!;
    expect(box.querySelector<HTMLInputElement>('[data-action="keep-copies"]')!.checked).toBe(false);

    // On again, then off, and this time forget them.
    await click('[data-dialog="preferences"] [data-action="keep-copies"]');
    await click('[data-dialog="preferences"] [data-action="keep-copies"]');
    await click('[data-dialog="keep-off"] [data-action="confirm"]');
    expect(core.callsOf('forget_removed_sessions')).toHaveLength(1);
    expect(listedIds()).toEqual([A, C]);
  });

  it('“Forget all removed sessions” confirms with the count, then forgets and moves off an open one', async () => {
    await show();
    core.deleteKept('/h/c.jsonl', REMOVED_AT);
    await removeB();
    await open(B);
    await openPreferences();
    await click('[data-dialog="preferences"] [data-action="forget-removed"]');
    expect(dialog('forget-removed')?.textContent).toContain('2 sessions whose log files are gone');
    await click('[data-dialog="forget-removed"] [data-action="confirm"]');
    expect(core.callsOf('forget_removed_sessions')).toHaveLength(1);
    expect(listedIds()).toEqual([A]);
    expect(controller.getState().selectedId).toBe(A);
    expect(dialog('preferences')?.querySelector('[data-forget-outcome]')?.textContent).toBe('Forgot 2 sessions and freed 2.0 KB.');
  });

  it('“Sources…” closes the dialog and opens the Sources view', async () => {
    await show();
    await openPreferences();
    await click('[data-dialog="preferences"] [data-action="open-sources"]');
    expect(dialog('preferences')).toBeNull();
    expect(document.querySelector('[data-view="sources"]')).not.toBeNull();
  });
});
