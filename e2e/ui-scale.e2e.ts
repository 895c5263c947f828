// The session list at archive scale in the real program: a warm start over
// thousands of cached sessions says it is loading (never that there are no
// sessions) until the cached list is drawn; only a screenful of rows is in
// the document; j and k walk past the screen with the selection kept in
// view; the agent filter keeps the reader's place; clearing a search comes
// back to where the list was.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { fillCache } from './fill-cache';
import { makeTempDir, removeTempDir, startProgram, type Program } from './harness';
import { writeManySessions } from './ui-home';

const SESSIONS = 3_000;

describe('a large archive', () => {
  let program: Program;
  let home: string;
  let dataHome: string;

  beforeAll(async () => {
    home = makeTempDir('tk-ui-scale-');
    dataHome = join(home, '.local-share-test');
    mkdirSync(dataHome, { recursive: true });
    writeManySessions(home, SESSIONS);
    expect(fillCache(home, dataHome)).toBe(SESSIONS);
    program = await startProgram({ home, dataHome, waitForPage: false });
  }, 120_000);
  afterAll(async () => {
    await program?.stop();
    removeTempDir(home);
  });

  const js = <T>(script: string, ...args: unknown[]) => program.driver.executeScript<T>(script, ...args);
  const press = (key: string) => program.driver.actions().sendKeys(key).perform();
  // The session whose row is at the top of the list's viewport.
  const topRow = () =>
    js<string | null>(`
      const list = document.querySelector('.session-list');
      const top = list.getBoundingClientRect().top;
      const row = [...list.querySelectorAll('.session-button')].find((b) => b.getBoundingClientRect().bottom > top + 1);
      return row ? row.dataset.sessionId : null;`);

  it('starts with a loading note, never "No sessions yet.", then draws a screenful of the whole list', async () => {
    // What the list said at each look, from the page's first moments on.
    const notes = new Set<string>();
    const deadline = Date.now() + 60_000;
    let rows = 0;
    while (Date.now() < deadline) {
      const seen = await js<{ note: string | null; rows: number }>(`
        const list = document.querySelector('.session-list');
        return { note: list?.querySelector('.list-note')?.textContent ?? null,
                 rows: Number(list?.querySelector('.virtual-rows')?.dataset.rows ?? 0) };`).catch(() => ({ note: null, rows: 0 }));
      if (seen.note !== null) notes.add(seen.note);
      rows = seen.rows;
      if (rows >= SESSIONS) break;
    }
    expect(notes.has('No sessions yet.')).toBe(false);
    expect([...notes].every((n) => n === 'Loading sessions…')).toBe(true);
    expect(rows).toBeGreaterThanOrEqual(SESSIONS);
    await program.find('[data-scan-status="done"]', 60_000);
    const shape = await js<{ buttons: number; rows: number }>(`return {
      buttons: document.querySelectorAll('.session-list .session-button').length,
      rows: Number(document.querySelector('.session-list .virtual-rows').dataset.rows) };`);
    expect(shape.rows).toBe(SESSIONS + 40);
    expect(shape.buttons).toBeGreaterThan(5);
    expect(shape.buttons).toBeLessThan(60);
    // The newest session is selected and its conversation shown.
    expect(await js<string>(`return document.querySelector('.session-button.selected .session-title').textContent`)).toMatch(/^Session 2999:/);
    await program.find('.message-list .msg');
  });

  it('walks with j past the screen and keeps the selected row drawn and in view', async () => {
    await js('document.activeElement && document.activeElement.blur()');
    for (let i = 0; i < 45; i++) await press('j');
    const state = await js<{ title: string; inView: boolean }>(`
      const list = document.querySelector('.session-list');
      const selected = list.querySelector('.session-button.selected');
      const r = selected.getBoundingClientRect(), l = list.getBoundingClientRect();
      return { title: selected.querySelector('.session-title').textContent, inView: r.top >= l.top - 1 && r.bottom <= l.bottom + 1 };`);
    // Recency order across groups: 45 steps down from the newest.
    expect(state.title).toMatch(new RegExp(`^Session ${2999 - 45}:`));
    expect(state.inView).toBe(true);
    for (let i = 0; i < 45; i++) await press('k');
    expect(await js<string>(`return document.querySelector('.session-button.selected .session-title').textContent`)).toMatch(/^Session 2999:/);
  });

  it('keeps the reader near their place through an agent filter and a search', async () => {
    await js(`const l = document.querySelector('.session-list'); l.scrollTop = l.scrollHeight / 2;`);
    await program.settle();
    const before = await topRow();
    expect(before).not.toBeNull();

    await (await program.find('.chip-row [data-agent="codex"]')).click();
    await program.settle();
    // Not back at the top: the first Codex row from the old place on.
    expect(await topRow()).toMatch(/^codex:/);
    expect(await js<number>(`return document.querySelector('.session-list').scrollTop`)).toBeGreaterThan(1000);
    await (await program.find('.chip-row .chip:first-child')).click();
    await program.settle();

    // Search results take the list's place; clearing the query brings it back where it was.
    const place = await topRow();
    const search = await program.find('.search-input');
    await search.sendKeys('module');
    await program.find('.search-results, .hit-button', 15_000);
    await js(`const i = document.querySelector('.search-input'); i.focus();`);
    await press('\uE00C'); // Escape leaves the box
    await press('\uE00C'); // Escape outside clears the query
    await program.find('.session-list .virtual-rows');
    // The list measures its rows again as it comes back: the place settles
    // within a few frames.
    await program.driver.wait(async () => (await topRow()) === place, 5_000).catch(() => undefined);
    expect(await topRow()).toBe(place);
  });
});
