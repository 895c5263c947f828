// The Sources view in the real window: a home with a session that has a bad
// line, a log over the 50 MB read limit, a log that is not UTF-8 and an
// OpenCode database whose part nests deeper than the core reads. The scan
// notice says the whole cache's figures, the same after a restart re-reads
// only the failed sources; the view, opened from the notice and by its
// shortcut, names each failure's kind in both languages with the core's own
// words and path; its report copies agent, kind and path only; and the
// Claude Code retention setting is read without anything else of its file
// reaching the page. Screenshots in both themes and languages go to
// TK_SCREENSHOT_DIR (default /tmp/tk-shots) for a person to look at.
import { existsSync, mkdirSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { By } from 'selenium-webdriver';
import { makeTempDir, startProgram, type Program } from './harness';
import { writeOpenCodeDb } from './agent-databases';
import { windowShot } from './ui-shots';

const outDir = process.env.TK_SCREENSHOT_DIR ?? '/tmp/tk-shots';
const canShoot = existsSync('/usr/bin/xwd') && existsSync('/usr/bin/convert');

const write = (path: string, text: string | Buffer) => {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
};

const record = (content: string) =>
  JSON.stringify({ type: 'user', cwd: '/home/u/api', timestamp: '2024-06-03T09:00:00.000Z', message: { role: 'user', content } });

// An OpenCode session whose one part nests 600 arrays deep.
function deepOpenCodeSession() {
  let deep: unknown = 'bottom';
  for (let i = 0; i < 600; i++) deep = [deep];
  return {
    session: { id: 'ses_deep01', title: 'Deep', directory: '/home/u/api', time_created: 1746000000000, time_updated: 1746000001000 },
    messages: [{ id: 'msg_01', time_created: 1746000001000, data: { role: 'user' }, parts: [{ type: 'text', text: 'hi', extra: deep }] }],
  };
}

const SECRET = 'sk-ant-secret-never-shown';

describe('the Sources view', () => {
  let program: Program;
  const root = makeTempDir('tk-sources-');
  const home = join(root, 'home');
  const clipboardLog = join(root, 'clipboard.log');
  const folder = join(home, '.claude', 'projects', '-home-u-api');
  const good = join(folder, 'good.jsonl');
  const oversize = join(folder, 'oversize.jsonl');
  const notUtf8 = join(folder, 'not-utf8.jsonl');
  const deepSource = 'opencode://ses_deep01';

  const figuresText = () => program.find('[data-scan-status="done"] [data-scan-figures]').then((e) => e.getText());
  const view = () => program.find('[data-view="sources"]');

  async function failuresShown(): Promise<{ agent: string; kind: string; label: string; path: string; error: string }[]> {
    return program.driver.executeScript(`
      return [...document.querySelectorAll('[data-sources-agent]')].flatMap((section) =>
        [...section.querySelectorAll('[data-failure-kind]')].map((item) => ({
          agent: section.getAttribute('data-sources-agent'),
          kind: item.getAttribute('data-failure-kind'),
          label: item.querySelector('.sources-kind').textContent,
          path: item.querySelector('[data-failure-path]').textContent,
          error: item.querySelector('[data-failure-error]').textContent,
        })));`);
  }

  // The top of the view and its end (the agents not found, the retention).
  async function shots(name: string) {
    if (!canShoot) return;
    await windowShot(program, join(outDir, `${name}.png`));
    await program.driver.executeScript('const box = document.querySelector(".sources-dialog"); box.scrollTop = box.scrollHeight;');
    await windowShot(program, join(outDir, `${name}-end.png`));
    await program.driver.executeScript('document.querySelector(".sources-dialog").scrollTop = 0;');
  }

  async function restartWith(theme: string, lang: string) {
    await program.driver.executeScript(
      `localStorage.setItem('tk.theme', arguments[0]); localStorage.setItem('tk.lang', arguments[1]);`,
      theme,
      lang,
    );
    await program.restart();
    await program.find('[data-scan-status="done"]', 90_000);
  }

  beforeAll(async () => {
    write(good, `${record('Feed the wombat')}\nnot a record\n`);
    write(oversize, '');
    truncateSync(oversize, 50 * 1024 * 1024 + 1);
    write(notUtf8, Buffer.from(`${record('x').slice(0, -2)}\xff\xfe"}}\n`, 'latin1'));
    mkdirSync(join(home, '.local/share/opencode'), { recursive: true });
    writeOpenCodeDb(join(home, '.local/share/opencode/opencode.db'), deepOpenCodeSession());
    write(join(home, '.claude', 'settings.json'), JSON.stringify({ apiKeyHelper: SECRET, cleanupPeriodDays: 45 }));
    mkdirSync(outDir, { recursive: true });
    program = await startProgram({ home, env: { THREADKEEP_TEST_CLIPBOARD_LOG: clipboardLog } });
    await program.find('[data-scan-status="done"]', 90_000);
  }, 180_000);

  afterAll(async () => {
    await program?.stop();
    rmSync(root, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
  });

  it("shows each failed source's kind, path and the core's words, opened from the scan notice", async () => {
    expect(await figuresText()).toBe('3 sources could not be read, 1 line skipped');
    if (canShoot) await windowShot(program, join(outDir, 'sources-notice-light-en.png'));
    await (await program.find('[data-scan-figures]')).click();
    await view();
    // Per agent in the registry's order, by path within each.
    expect(await failuresShown()).toEqual([
      {
        agent: 'claude-code',
        kind: 'invalid-utf8',
        label: 'Not valid UTF-8',
        path: notUtf8,
        error: `cannot read ${notUtf8}: stream did not contain valid UTF-8`,
      },
      { agent: 'claude-code', kind: 'too-large', label: 'File over 50 MB', path: oversize, error: `file over 50 MB, skipped: ${oversize}` },
      {
        agent: 'opencode',
        kind: 'too-deep',
        label: 'Nested too deeply',
        path: deepSource,
        error: expect.stringMatching(/^cannot read OpenCode session ses_deep01: .* nested deeper than 512 levels$/),
      },
    ]);
    const claude = await program.find('[data-sources-agent="claude-code"]');
    const figure = async (name: string) => (await claude.findElement(By.css(`[data-figure="${name}"] dd`))).getText();
    expect(await Promise.all(['found', 'read', 'cached', 'skipped', 'failed'].map(figure))).toEqual(['3', '1', '1', '1', '2']);
    expect(await (await claude.findElement(By.css('[data-place-found="true"]'))).getText()).toContain(join(home, '.claude/projects'));
    expect(await (await program.find('[data-retention-note="set"]')).getText()).toContain('after 45 days');
    // Nothing else of the settings file reaches the page.
    expect(await program.driver.executeScript('return document.documentElement.outerHTML.includes(arguments[0])', SECRET)).toBe(false);
    await shots('sources-light-en');
  });

  it('copies a report of agent, kind and path, and no content', async () => {
    await (await program.find('[data-failure-kind="invalid-utf8"] .sources-copy')).click();
    await program.find('[data-failure-kind="invalid-utf8"] .sources-copied');
    expect(readFileSync(clipboardLog, 'utf8')).toMatch(
      new RegExp(`^Threadkeep [^\\n]+ could not read a source\\nagent: claude-code \\(Claude Code\\)\\nkind: invalid-utf8\\npath: ${notUtf8.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}\\n\\n$`),
    );
    await (await program.find('.sources-close')).click();
    await program.driver.wait(async () => (await program.driver.findElements(By.css('[data-view="sources"]'))).length === 0, 10_000);
  });

  for (const [theme, lang] of [['dark', 'en'], ['light', 'zh'], ['dark', 'zh']] as const) {
    it(`says the same figures after a restart, and opens by its shortcut (${theme}, ${lang})`, async () => {
      await restartWith(theme, lang);
      expect(await figuresText()).toBe(lang === 'en' ? '3 sources could not be read, 1 line skipped' : '3 个来源无法读取，跳过 1 行');
      await (await program.driver.findElement(By.css('body'))).sendKeys('s');
      await view();
      const labels = (await failuresShown()).map((failure) => failure.label);
      expect(labels).toEqual(lang === 'en' ? ['Not valid UTF-8', 'File over 50 MB', 'Nested too deeply'] : ['不是有效的 UTF-8', '文件超过 50 MB', '嵌套过深']);
      await shots(`sources-${theme}-${lang}`);
    });
  }
});
