// The archive in the real window: a session whose log file was deleted is
// still listed after a restart, marked, readable and found; the preferences
// show the kept copies; "Forget this session" removes it for good.
// Screenshots of the notice and the dialog in both themes and languages go
// to TK_SCREENSHOT_DIR (default /tmp/tk-shots), never into the repo.
import { existsSync, mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Key } from 'selenium-webdriver';
import { makeTempDir, removeTempDir, startProgram, type Program } from './harness';
import { writeBasicHome } from './ui-home';
import { windowShot } from './ui-shots';

const outDir = process.env.TK_SCREENSHOT_DIR ?? '/tmp/tk-shots';
const canShoot = existsSync('/usr/bin/xwd') && existsSync('/usr/bin/convert');

describe('a session whose log file was deleted', () => {
  let program: Program;
  let home: string;
  let ids: Record<string, string>;
  let removed: string;

  const js = <T,>(script: string, ...args: unknown[]) => program.driver.executeScript<T>(script, ...args);
  const row = (id: string) => `.session-button[data-session-id=${JSON.stringify(id)}]`;
  const listed = (id: string) => js<boolean>('return !!document.querySelector(arguments[0])', row(id));

  async function restart(theme = 'light', lang = 'en'): Promise<void> {
    await js(`localStorage.setItem('tk.theme', arguments[0]); localStorage.setItem('tk.lang', arguments[1]);`, theme, lang);
    await program.restart();
    await program.find('[data-scan-status="done"]', 30_000);
  }

  async function openRemoved(): Promise<void> {
    await js('arguments[0].click()', await program.find(row(removed)));
    await program.find('[data-notice="kept-copy"]');
  }

  beforeAll(async () => {
    home = makeTempDir('tk-archive-page-');
    ids = writeBasicHome(home).ids;
    removed = ids.older;
    program = await startProgram({ home });
    await program.find('[data-scan-status="done"]', 30_000);
    await program.driver.manage().window().setRect({ width: 1280, height: 820 });
    rmSync(removed.slice('claude-code:'.length));
    await restart();
  });
  afterAll(async () => {
    await program?.stop();
    removeTempDir(home);
  });

  it('is still listed after a restart, marked, readable and found by search', async () => {
    const mark = await program.find(`${row(removed)} [data-kept-copy]`);
    expect(await mark.getAttribute('title')).toMatch(/^Kept copy: the log file was removed from disk on /);
    expect(await js<number>('return document.querySelectorAll(".session-button [data-kept-copy]").length')).toBe(1);
    await openRemoved();
    expect(await (await program.find('[data-notice="kept-copy"]')).getText()).toMatch(/^Kept copy — removed from disk on \S/);
    await program.driver.wait(async () => (await js<string>('return document.querySelector(".message-list")?.textContent ?? ""')).includes('loadConfig'), 15_000);
    const search = await program.find('.search-input');
    await search.sendKeys('loadConfig');
    const hit = await program.find('.hit-button');
    expect(await hit.getAttribute('data-hit-session')).toBe(removed);
    await search.sendKeys(Key.ESCAPE, Key.ESCAPE);
  });

  it('shows the kept copies in the preferences, a real dialog opened with Ctrl+,', async () => {
    await js('document.activeElement?.blur()');
    await program.driver.actions().keyDown(Key.CONTROL).sendKeys(',').keyUp(Key.CONTROL).perform();
    const dialog = await program.find('[data-dialog="preferences"]');
    expect(await dialog.getAttribute('aria-modal')).toBe('true');
    expect(await js<boolean>('return document.querySelector("[data-dialog=preferences]").contains(document.activeElement)')).toBe(true);
    const space = await program.find('[data-dialog="preferences"] [data-kept-space]');
    await program.driver.wait(async () => /^Kept copies use \S+ \S+ \(\d+ files?\); 1 removed from disk$/.test(await space.getText()), 10_000);
    expect(await (await program.find('[data-action="keep-copies"]')).isSelected()).toBe(true);
    await program.driver.actions().sendKeys(Key.ESCAPE).perform();
    await program.driver.wait(async () => !(await js<boolean>('return !!document.querySelector("[data-dialog=preferences]")')), 5_000);
  });

  it.skipIf(!canShoot)('looks right in both themes and languages', async () => {
    mkdirSync(outDir, { recursive: true });
    for (const [theme, lang] of [['light', 'en'], ['dark', 'en'], ['light', 'zh'], ['dark', 'zh']] as const) {
      await restart(theme, lang);
      await openRemoved();
      await windowShot(program, join(outDir, `archive-${theme}-${lang}-kept-copy.png`));
      await (await program.find('[data-action="preferences"]')).click();
      await program.find('[data-dialog="preferences"] [data-kept-space]');
      await program.driver.wait(async () => !(await js<boolean>('return !!document.querySelector("[data-action=forget-removed][disabled]")')), 10_000);
      await windowShot(program, join(outDir, `archive-${theme}-${lang}-preferences.png`));
      await (await program.find('[data-action="forget-removed"]')).click();
      await program.find('[data-dialog="forget-removed"]');
      await windowShot(program, join(outDir, `archive-${theme}-${lang}-forget-removed.png`));
      await (await program.find('[data-dialog="forget-removed"] [data-action="cancel"]')).click();
      await (await program.find('[data-action="close-preferences"]')).click();
    }
    await restart();
  });

  it('is forgotten for good once confirmed', async () => {
    await openRemoved();
    await (await program.find('.conversation [data-action="forget-session"]')).click();
    const question = await program.find('[data-dialog="forget-session"]');
    expect(await question.getText()).toContain('and its kept copy will be removed from Threadkeep');
    await (await program.find('[data-dialog="forget-session"] [data-action="confirm"]')).click();
    await program.driver.wait(async () => !(await listed(removed)), 15_000);
    expect(await listed(ids.main)).toBe(true);
    await restart();
    expect(await listed(ids.main)).toBe(true);
    expect(await listed(removed)).toBe(false);
  });
});
