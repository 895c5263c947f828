// The main view in the real program: start-up selection and groups, chips,
// keyboard, search and jumping to a hidden message, the viewer filters, the
// virtual message list, images and the viewer, links, and preferences that
// survive a restart.
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { By, Key, until, type WebElement } from 'selenium-webdriver';
import { makeTempDir, removeTempDir, startProgram, type Program } from './harness';
import { writeBasicHome, writeLongSession } from './ui-home';
import { choosePreference, setPreference } from './preferences';

const sel = (id: string) => `[data-session-id=${JSON.stringify(id)}]`;

describe('the main view', () => {
  let program: Program;
  let home: string;
  let ids: Record<string, string>;
  let exportDir: string;
  let openerLog: string;

  beforeAll(async () => {
    home = makeTempDir('tk-ui-');
    ids = writeBasicHome(home).ids;
    exportDir = join(home, 'exports');
    mkdirSync(exportDir);
    openerLog = join(home, 'opened.txt');
    writeFileSync(openerLog, '');
    program = await startProgram({
      home,
      env: { THREADKEEP_TEST_PICK_FOLDER: exportDir, THREADKEEP_TEST_OPENER_LOG: openerLog },
    });
    await program.find('[data-scan-status="done"]', 30_000);
    // A warm start shows the cached list at once, newest first.
    await program.restart();
    await program.find('[data-scan-status="done"]', 30_000);
  });
  afterAll(async () => {
    await program?.stop();
    removeTempDir(home);
  });

  const d = () => program.driver;
  const js = <T>(script: string, ...args: unknown[]) => d().executeScript<T>(script, ...args);
  const jsClick = (element: WebElement) => js('arguments[0].scrollIntoView({ block: "center" }); arguments[0].click();', element);
  const press = (key: string) => d().actions().sendKeys(key).perform();
  const selectedId = () => js<string | null>(`return document.querySelector('.session-button.selected')?.dataset.sessionId ?? null`);
  const blur = () => js('document.activeElement && document.activeElement.blur()');
  const waitFor = async (check: () => Promise<boolean>, message: string, timeout = 10_000) =>
    d().wait(async () => (await check()) === true, timeout, message);

  it('starts with the most recent session selected and projects grouped by their newest session', async () => {
    await program.find(`${sel(ids.main)}.selected`);
    const headers = await js<string[]>(`return [...document.querySelectorAll('.session-list .project-header')].map((h) => h.textContent)`);
    expect(headers.map((h) => h.toUpperCase())).toEqual(['ALPHA · 2', 'GAMMA · 1', 'BETA · 3']);
    await program.find('.message-list .msg');
    expect(await js<string>(`return document.querySelector('.toolbar-title').textContent`)).toContain('Please fix the');
  });

  it('filters by agent chip, with counts following the filter', async () => {
    const codex = await program.find('.chip-row [data-agent="codex"]');
    expect(await program.driver.findElements(By.css('.chip-row .chip'))).toHaveLength(3);
    await codex.click();
    expect(await codex.getAttribute('aria-pressed')).toBe('true');
    const headers = await js<string[]>(`return [...document.querySelectorAll('.session-list .project-header')].map((h) => h.textContent)`);
    expect(headers.map((h) => h.toUpperCase())).toEqual(['GAMMA · 1']);
    await (await program.find('.chip-row .chip:first-child')).click();
    expect(await js<number>(`return document.querySelectorAll('.session-list .session-button').length`)).toBe(6);
  });

  it('moves with j and k in recency order and exports with e', async () => {
    await blur();
    await press('j');
    expect(await selectedId()).toBe(ids.codex);
    await press('J');
    expect(await selectedId()).toBe(ids.codex);
    await press('k');
    await press('k');
    expect(await selectedId()).toBe(ids.main);
    await press('e');
    const result = await program.find('[data-notice="export-result"]', 15_000);
    expect(await result.getText()).toMatch(/^Exported .+\.md to /);
    expect(readdirSync(exportDir).filter((f) => f.endsWith('.md'))).toHaveLength(1);
    // The search box takes "/" and keeps typed letters away from the shortcuts.
    await press('/');
    expect(await js<string>('return document.activeElement.className')).toContain('search-input');
    await press('j');
    const input = await program.find('.search-input');
    expect(await input.getAttribute('value')).toBe('j');
    // Escape in the box leaves it and keeps the query; Escape outside clears it.
    await press(Key.ESCAPE);
    expect(await js<string>('return document.activeElement.tagName')).not.toBe('INPUT');
    expect(await input.getAttribute('value')).toBe('j');
    await press(Key.ESCAPE);
    expect(await input.getAttribute('value')).toBe('');
    expect(await selectedId()).toBe(ids.main);
  });

  it('shows the filters status line and hides what they hide', async () => {
    await program.find('.message-list .msg');
    const before = await js<number>(`return Number(document.querySelector('.message-list').dataset.visible)`);
    // "Conversation only" hides tool calls and thinking unless the preferences say otherwise.
    await (await program.find('[data-action="conversation-only"]')).click();
    const status = await (await program.find('.filter-status')).getText();
    expect(status).toMatch(/^\d+ tool records? hidden · \d+ thinking records? hidden$/);
    const [tools, thinking] = status.match(/\d+/g)!.map(Number);
    expect(tools).toBeGreaterThanOrEqual(4);
    expect(thinking).toBe(2);
    const after = await js<number>(`return Number(document.querySelector('.message-list').dataset.visible)`);
    expect(after).toBeLessThan(before);
    expect(await js<number>(`return document.querySelectorAll('.message-list .tool-card, .message-list .thinking').length`)).toBe(0);
    // Conversation only stays on for the next test; thinking is shown again
    // once the preferences no longer hide it.
    await setPreference(program, 'hides-thinking', false);
    expect(await (await program.find('.filter-status')).getText()).toMatch(/^\d+ tool records? hidden$/);
  });

  it('finds a hidden tool result, turns its filter off and scrolls it into view', async () => {
    const search = await program.find('.search-input');
    await search.sendKeys('zebrafish');
    const hit = await program.find('.hit-button');
    expect(await (await program.find('.session-list .project-header')).getText()).toMatch(/1 result for “zebrafish”/i);
    expect(await hit.findElement(By.css('mark')).getText()).toBe('zebrafish');
    const messageId = await hit.getAttribute('data-hit-message');
    await hit.click();
    await d().wait(until.elementLocated(By.css(`[data-action="conversation-only"][aria-pressed="false"]`)), 5_000);
    expect(await search.getAttribute('value')).toBe('zebrafish');  // kept, for walking on through the hits
    await waitFor(
      () => js<boolean>(`
        const el = document.getElementById('msg-' + arguments[0]);
        const pane = document.querySelector('.content');
        if (!el || !pane) return false;
        const r = el.getBoundingClientRect(), p = pane.getBoundingClientRect();
        return r.top >= p.top && r.bottom <= p.bottom;`, messageId),
      'the hit scrolls into view',
    );
    await search.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await waitFor(async () => (await d().findElements(By.css('.search-results'))).length === 0, 'the list comes back');
  });

  it('shows images: thumbnails, placeholders and a viewer that gives the focus back on Escape', async () => {
    // Opening a hit keeps its query; the list of sessions comes back without it.
    const box = await program.find('.search-input');
    await box.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await waitFor(async () => (await d().findElements(By.css('.search-results'))).length === 0, 'the list comes back');
    await jsClick(await program.find(sel(ids.main)));
    const strip = await program.find('.image-strip');
    await waitFor(() => js<boolean>(`return !!document.querySelector('[data-image-status="load-failed"]')`), 'corrupt image fails');
    const kinds = await js<string[]>(
      `return [...arguments[0].children].filter((c) => c.tagName !== 'DIALOG').map((c) => c.dataset.imageStatus ?? 'thumb')`, strip);
    expect(kinds).toEqual(['thumb', 'remote', 'load-failed', 'thumb']);
    const names = await js<string[]>(`return [...document.querySelectorAll('.image-placeholder-name')].map((n) => n.textContent)`);
    expect(names).toEqual(['Image 2', 'Image 3']);
    const thumb = await program.find('.image-thumb');
    await jsClick(thumb);
    await program.find('dialog.image-viewer[open] .image-viewer-panel img');
    // A click on the enlarged image does not close the viewer.
    await jsClick(await program.find('.image-viewer-panel img'));
    expect(await js<boolean>(`return document.querySelector('dialog.image-viewer').open`)).toBe(true);
    const selectedBefore = await selectedId();
    await press(Key.ESCAPE);
    await waitFor(() => js<boolean>(`return !document.querySelector('dialog.image-viewer').open`), 'viewer closes');
    expect(await js<boolean>(`return document.activeElement === document.querySelector('.image-thumb')`)).toBe(true);
    expect(await selectedId()).toBe(selectedBefore);
  });

  it('hands web and mail links to the opener and does nothing for others', async () => {
    const links = await d().findElements(By.css('.msg-body a'));
    for (const link of links) await jsClick(link);
    await js('const a = document.createElement("a"); a.href = "file:///etc/passwd"; document.querySelector(".msg-body").append(a); a.click(); a.remove();');
    await waitFor(async () => readFileSync(openerLog, 'utf8').split('\n').filter(Boolean).length >= 2, 'opener called');
    expect(readFileSync(openerLog, 'utf8').split('\n').filter(Boolean)).toEqual(['https://example.com/docs', 'mailto:dev@example.com']);
    expect(await d().getCurrentUrl()).toMatch(/^threadkeep:\/\/app\//);
    const refused = await program.service('open_url', { url: 'file:///etc/passwd' });
    expect(refused.ok).toBe(false);
  });

  it('keeps theme and language across a restart and tells the tray the language', async () => {
    await js(`
      window.__trayCalls = [];
      const original = window.fetch;
      window.fetch = (url, init) => {
        if (String(url).includes('set_tray_locale')) window.__trayCalls.push(JSON.parse(init.body).locale);
        return original(url, init);
      };`);
    const themeBefore = await js<string>('return document.documentElement.dataset.theme');
    const flipped = themeBefore === 'dark' ? 'light' : 'dark';
    await choosePreference(program, 'theme', flipped);
    await choosePreference(program, 'language', 'zh');
    expect(await js<string[]>('return window.__trayCalls')).toEqual(['zh']);
    expect(await js<string>('return document.documentElement.lang')).toBe('zh-CN');
    expect(await js<string>('return document.documentElement.dataset.theme')).toBe(flipped);
    await program.restart();
    await program.find('[data-scan-status="done"]', 30_000);
    expect(await js<string>('return document.documentElement.dataset.theme')).toBe(flipped);
    expect(await js<string>('return document.documentElement.lang')).toBe('zh-CN');
    expect(await (await program.find('[data-action="preferences"]')).getAttribute('aria-label')).toBe('偏好设置');
    expect(await (await program.find('[data-action="conversation-only"]')).getAttribute('aria-pressed')).toBe('false');
    await choosePreference(program, 'language', 'en');
  });
});

describe('a long session', () => {
  let program: Program;
  let home: string;
  let longId: string;

  beforeAll(async () => {
    home = makeTempDir('tk-ui-long-');
    longId = writeLongSession(home, 1000);
    program = await startProgram({ home });
    await program.find('[data-scan-status="done"]', 30_000);
  });
  afterAll(async () => {
    await program?.stop();
    removeTempDir(home);
  });

  it('draws only the messages on screen, and the last ones once scrolled to the end', async () => {
    await program.find(`${sel(longId)}.selected`);
    const list = await program.find('.message-list[data-drawn]');
    expect(await list.getAttribute('data-visible')).toBe('1000');
    const count = () => program.driver.executeScript<number>(`return document.querySelectorAll('.message-list .msg').length`);
    expect(await count()).toBeGreaterThan(3);
    expect(await count()).toBeLessThan(60);
    // Scrolled to the end as a reader pressing End until it stops growing.
    await program.driver.wait(
      () => program.driver.executeScript<boolean>(`
        const c = document.querySelector('.content');
        c.scrollTop = c.scrollHeight;
        const last = document.querySelector('.message-list').dataset.lastDrawn;
        return last === '999' && c.scrollTop + c.clientHeight >= c.scrollHeight - 2;`),
      10_000,
      'the end of the list is drawn',
    );
    expect(await count()).toBeLessThan(60);
    const lastText = await program.driver.executeScript<string>(
      `const rows = [...document.querySelectorAll('.message-list .msg')]; return rows[rows.length - 1].textContent`);
    expect(lastText).toContain('Answer 999');
  });

  it('jumps to a search hit far from what is drawn and centres it', async () => {
    await program.driver.executeScript(`document.querySelector('.content').scrollTop = 0;`);
    const search = await program.find('.search-input');
    await search.sendKeys('900');
    const hit = await program.find('.hit-button');
    const messageId = await hit.getAttribute('data-hit-message');
    await hit.click();
    await program.driver.wait(
      () => program.driver.executeScript<boolean>(`
        const el = document.getElementById('msg-' + arguments[0]);
        const pane = document.querySelector('.content');
        if (!el) return false;
        const r = el.getBoundingClientRect(), p = pane.getBoundingClientRect();
        const middle = (r.top + r.bottom) / 2 - (p.top + p.bottom) / 2;
        return r.top >= p.top && r.bottom <= p.bottom && Math.abs(middle) < p.height / 4;`, messageId),
      10_000,
      'the hit is drawn in the middle of the pane',
    );
    expect(await program.driver.executeScript<string>(`return document.getElementById('msg-' + arguments[0]).textContent`, messageId)).toContain('Question number 900');
    expect(existsSync(program.home)).toBe(true);
  });
});
