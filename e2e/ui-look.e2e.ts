// Screenshots of the main screens in both themes and languages, at the
// default and the minimum window size, for a person to look at. They are
// written to TK_SCREENSHOT_DIR (default /tmp/tk-shots), never into the repo.
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { By } from 'selenium-webdriver';
import { makeTempDir, removeTempDir, startProgram, type Program } from './harness';
import { writeBasicHome } from './ui-home';
import { windowShot } from './ui-shots';

const outDir = process.env.TK_SCREENSHOT_DIR ?? '/tmp/tk-shots';

// Needs xwd (x11-apps) and ImageMagick's convert; skipped where they are missing.
const canShoot = existsSync('/usr/bin/xwd') && existsSync('/usr/bin/convert');

describe.skipIf(!canShoot)('the main screens', () => {
  let program: Program;
  let home: string;
  let ids: Record<string, string>;

  beforeAll(async () => {
    home = makeTempDir('tk-look-');
    ids = writeBasicHome(home).ids;
    program = await startProgram({ home });
    mkdirSync(outDir, { recursive: true });
  });
  afterAll(async () => {
    await program?.stop();
    removeTempDir(home);
  });

  async function shot(name: string) {
    await windowShot(program, join(outDir, `${name}.png`));
  }

  async function setPrefs(theme: string, lang: string) {
    // The view never reloads the page, so the preferences apply at the next start.
    await program.driver.executeScript(
      `localStorage.setItem('tk.theme', arguments[0]); localStorage.setItem('tk.lang', arguments[1]);`,
      theme, lang,
    );
    await program.restart();
    await program.find('[data-scan-status="done"]', 30_000);
  }

  for (const [theme, lang] of [['light', 'en'], ['dark', 'en'], ['light', 'zh'], ['dark', 'zh']] as const) {
    it(`${theme} ${lang}`, async () => {
      await program.driver.manage().window().setRect({ width: 1280, height: 820 });
      await setPrefs(theme, lang);
      await program.driver.executeScript('arguments[0].click()', await program.find(`[data-session-id=${JSON.stringify(ids.main)}]`));
      await program.find('.message-list .msg');
      await shot(`${theme}-${lang}-main`);
      await program.driver.executeScript('arguments[0].scrollIntoView({ block: "center" }); arguments[0].click();', await program.find('.image-thumb'));
      await program.find('dialog.image-viewer[open] img');
      await shot(`${theme}-${lang}-viewer`);
      await program.driver.actions().sendKeys('\uE00C').perform();
      await program.driver.manage().window().setRect({ width: 900, height: 600 });
      await shot(`${theme}-${lang}-min`);
      const search = await program.find('.search-input');
      await search.sendKeys('zebrafish');
      await program.find('.hit-button mark');
      await shot(`${theme}-${lang}-search`);
      await search.clear();
      await program.driver.executeScript(`document.activeElement.blur()`);
      await program.driver.actions().sendKeys('\uE00C').perform();
      await (await program.driver.findElement(By.css('[data-action="conversation-only"]'))).click();
      await shot(`${theme}-${lang}-filters`);
      await (await program.driver.findElement(By.css('[data-action="conversation-only"]'))).click();
      await (await program.find('[data-action="preferences"]')).click();
      await program.find('[data-dialog="preferences"] [data-kept-space]');
      await shot(`${theme}-${lang}-preferences`);
      await program.driver.actions().sendKeys('\uE00C').perform();
      expect(true).toBe(true);
    });
  }
});
