// Exports in the real program: the selected session in each format (the
// toolbar's choice), "Export all" as HTML and as JSON Lines with their index
// and count, and the HTML export of the hostile session opened in a WebKitGTK
// web view of its own, as a reader's browser would: nothing runs, loads or
// navigates, and the file's own policy refuses what a text could try.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import Ajv from 'ajv';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Builder, By, type WebDriver } from 'selenium-webdriver';
import { freePort, makeTempDir, removeTempDir, startProgram, waitForDriver, type Program } from './harness';
import { startProbeServer, type ProbeServer } from './probe-server';
import { choosePreference } from './preferences';
import { readRequestLog } from './request-log';
import { writeBasicHome, writeHostileSession } from './ui-home';

const BROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const shotDir = process.env.TK_SCREENSHOT_DIR ?? '/tmp/tk-shots';
const schema = JSON.parse(readFileSync('schema/session.schema.json', 'utf8'));
const validate = new Ajv({ allErrors: true }).compile(schema);

interface Browser {
  driver: WebDriver;
  driverProcess: ChildProcess;
}

// A plain web view with nothing of the program's: its own driver, and the
// light or dark look of the desktop it runs on.
async function openBrowser(dark: boolean): Promise<Browser> {
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, GTK_THEME: dark ? 'Adwaita:dark' : 'Adwaita' },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const url = `http://127.0.0.1:${port}`;
  await waitForDriver(url, driverProcess);
  const driver = await new Builder()
    .usingServer(url)
    .withCapabilities({ browserName: 'MiniBrowser', 'webkitgtk:browserOptions': { binary: BROWSER, args: ['--automation'] } })
    .build();
  return { driver, driverProcess };
}

async function closeBrowser(browser: Browser | undefined): Promise<void> {
  if (!browser) return;
  try {
    await browser.driver.quit();
  } catch {
    // already gone
  }
  if (browser.driverProcess.exitCode === null) {
    await new Promise<void>((done) => {
      browser.driverProcess.once('exit', () => done());
      browser.driverProcess.kill('SIGTERM');
    });
  }
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe('exports', () => {
  let program: Program;
  let home: string;
  let out: string;
  let server: ProbeServer | undefined;
  let probe: string;
  let requestLog: string;
  const requests: string[] = [];
  let hostileId: string;
  let mainId: string;
  let sessionCount: number;

  const listing = (dir: string) => (existsSync(dir) ? readdirSync(dir).sort() : []);
  const exportDir = (name: string) => join(out, name);

  // Points the folder picker at a fresh folder; the test build's picker
  // answers the folder named in this file.
  async function waitForFiles(dir: string, done: (names: string[]) => boolean): Promise<string[]> {
    const deadline = Date.now() + 60_000;
    while (Date.now() < deadline) {
      const names = listing(dir);
      // Both export actions wait while an export runs.
      const idle = await program.driver.findElements(By.css('[data-action="export-one"]:not([disabled])'));
      if (done(names) && idle.length > 0) return names;
      await sleep(150);
    }
    return listing(dir);
  }

  // The format is a preference; "Export all" in the toolbar's menu names it.
  async function chooseFormat(format: string): Promise<void> {
    await choosePreference(program, 'export-format', format);
  }

  async function exportAll(): Promise<void> {
    await (await program.find('[data-action="more-actions"]')).click();
    await (await program.find('[data-menu="more-actions"] [data-action="export-all"]:not([disabled])')).click();
  }

  async function select(id: string): Promise<void> {
    await (await program.find(`[data-session-id=${JSON.stringify(id)}]`)).click();
    await program.find(`[data-session-id=${JSON.stringify(id)}].selected`);
  }

  beforeAll(async () => {
    server = await startProbeServer(requests);
    probe = server.url;
    home = makeTempDir('tk-exports-');
    out = join(home, 'out');
    mkdirSync(out);
    mainId = writeBasicHome(home).ids.main;
    hostileId = writeHostileSession(home, probe);
    requestLog = join(home, 'requests.log');
    program = await startProgram({ home, env: { THREADKEEP_TEST_PICK_FOLDER: out, THREADKEEP_TEST_REQUEST_LOG: requestLog } });
    await program.find('[data-scan-status="done"]', 30_000);
    sessionCount = (await program.driver.findElements(By.css('[data-session-id]'))).length;
    mkdirSync(shotDir, { recursive: true });
  });
  afterAll(async () => {
    await program?.stop();
    removeTempDir(home);
    await server?.close();
  });

  it('exports the selected session in each format the preferences offer', async () => {
    await select(hostileId);
    for (const [format, extension] of [['html', 'html'], ['json', 'json'], ['markdown', 'md']]) {
      await chooseFormat(format);
      await (await program.find('[data-action="export-one"]:not([disabled])')).click();
      const names = await waitForFiles(out, (n) => n.some((name) => name.endsWith(`.${extension}`)));
      const name = names.find((n) => n.endsWith(`.${extension}`));
      expect(name, format).toBeDefined();
      const notice = await program.find('[data-notice="export-result"]', 10_000);
      expect(await notice.getText()).toContain(`Exported ${name} to ${out}`);
    }
    const names = listing(out);
    expect(names).toHaveLength(3);
    const json = JSON.parse(readFileSync(join(out, names.find((n) => n.endsWith('.json'))!), 'utf8'));
    expect(validate(json), JSON.stringify(validate.errors)).toBe(true);
    expect(json.id).toBe(hostileId);
    const markdown = readFileSync(join(out, names.find((n) => n.endsWith('.md'))!), 'utf8');
    expect(markdown.startsWith('---\ntitle: ')).toBe(true);
  });

  it('writes a session\'s images beside its Markdown and links them', async () => {
    const dir = out;
    for (const name of listing(dir)) rmSync(join(dir, name));
    await select(mainId);
    await (await program.find('[data-action="export-one"]:not([disabled])')).click();
    const names = await waitForFiles(dir, (n) => n.some((name) => name.endsWith('.md')) && n.some((name) => name.endsWith('.png')));
    const document = names.find((n) => n.endsWith('.md'))!;
    const images = names.filter((n) => n.endsWith('.png'));
    expect(images.length).toBeGreaterThanOrEqual(2);
    const content = readFileSync(join(dir, document), 'utf8');
    for (const image of images) {
      expect(content).toContain(`](<${image}>)`);
      expect(readFileSync(join(dir, image)).subarray(0, 4).toString('latin1')).toBe('\x89PNG');
    }
    for (const name of listing(dir)) rmSync(join(dir, name));
  });

  it('exports all sessions as HTML with index.html, and as JSON Lines, reporting the count', async () => {
    await chooseFormat('html');
    await exportAll();
    let names = await waitForFiles(out, (n) => n.filter((name) => name.endsWith('.html')).length === sessionCount + 1);
    expect(names.filter((n) => n.endsWith('.html'))).toHaveLength(sessionCount + 1);
    expect(await (await program.find('[data-notice="export-result"]', 10_000)).getText()).toContain(`Exported ${sessionCount} sessions and index.html to ${out}`);
    const index = readFileSync(join(out, 'index.html'), 'utf8');
    for (const name of names.filter((n) => n !== 'index.html')) expect(index).toContain(`<a href="${name}">`);
    for (const name of listing(out)) rmSync(join(out, name));

    await chooseFormat('json');
    await exportAll();
    names = await waitForFiles(out, (n) => n.includes('sessions.jsonl'));
    expect(await (await program.find('[data-notice="export-result"]', 10_000)).getText()).toContain(`Exported ${sessionCount} sessions and sessions.jsonl to ${out}`);
    const lines = readFileSync(join(out, 'sessions.jsonl'), 'utf8').split('\n');
    expect(lines.pop()).toBe('');
    expect(lines).toHaveLength(sessionCount);
    const updated = lines.map((line) => {
      const session = JSON.parse(line);
      expect(validate(session), JSON.stringify(validate.errors)).toBe(true);
      return session.updatedAt as string;
    });
    expect(updated).toEqual([...updated].sort().reverse());
    expect(names).toEqual(['sessions.jsonl']);
    for (const name of listing(out)) rmSync(join(out, name));
    await chooseFormat('markdown');
  });

  it('opens the HTML export of the hostile session in a web view: nothing runs, loads or navigates', async () => {
    await select(hostileId);
    await chooseFormat('html');
    await (await program.find('[data-action="export-one"]:not([disabled])')).click();
    const names = await waitForFiles(out, (n) => n.some((name) => name.endsWith('.html')));
    const file = join(out, names.find((n) => n.endsWith('.html'))!);
    const url = `file://${file}`;
    // A session with thinking, tools and images, for the screenshots.
    await select(mainId);
    await (await program.find('[data-action="export-one"]:not([disabled])')).click();
    const both = await waitForFiles(out, (n) => n.filter((name) => name.endsWith('.html')).length === 2);
    const mainUrl = `file://${join(out, both.find((n) => n.endsWith('.html') && `file://${join(out, n)}` !== url)!)}`;
    for (const dark of [false, true]) {
      let browser: Browser | undefined;
      try {
        browser = await openBrowser(dark);
        const { driver } = browser;
        await driver.get(url);
        await driver.wait(async () => (await driver.executeScript<string>('return document.readyState')) === 'complete', 10_000);
        // Give any load, handler or refresh a chance to fire.
        await sleep(1500);
        const found = await driver.executeScript<Record<string, unknown>>(`
          return {
            url: location.href,
            pwned: window.__pwned ?? null,
            active: document.querySelectorAll('script, iframe, object, embed, form, base, link, meta[http-equiv="refresh"], video, audio, svg').length,
            handlers: [...document.querySelectorAll('*')].filter((el) => [...el.attributes].some((a) => a.name.startsWith('on'))).length,
            images: [...document.images].map((img) => img.src.slice(0, 15)),
            messages: document.querySelectorAll('section.msg').length,
            dark: matchMedia('(prefers-color-scheme: dark)').matches,
            background: getComputedStyle(document.body).backgroundColor,
          };`);
        expect(found).toMatchObject({ url, pwned: null, active: 0, handlers: 0, images: [], messages: 13, dark });
        // The file's own policy: a load a text could ask for is refused.
        const refused = await driver.executeAsyncScript<string>(`
          const done = arguments[arguments.length - 1];
          document.addEventListener('securitypolicyviolation', (e) => done(e.violatedDirective), { once: true });
          const img = document.createElement('img');
          img.src = ${JSON.stringify(`${probe}/policy-probe.png`)};
          document.body.append(img);
          setTimeout(() => done('none'), 3000);`);
        expect(refused).toMatch(/^img-src/);
        await sleep(300);
        expect(requests).toEqual([]);
        const theme = dark ? 'dark' : 'light';
        writeFileSync(join(shotDir, `export-html-hostile-${theme}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));

        await driver.get(mainUrl);
        await driver.wait(async () => (await driver.executeScript<string>('return document.readyState')) === 'complete', 10_000);
        await driver.executeScript(`document.querySelectorAll('details').forEach((d) => (d.open = true))`);
        const shown = await driver.executeScript<{ images: string[]; loaded: number }>(
          `return { images: [...document.images].map((img) => img.src.slice(0, 22)), loaded: [...document.images].filter((img) => img.naturalWidth > 0).length }`,
        );
        expect(shown.images.length).toBeGreaterThanOrEqual(2);
        expect(new Set(shown.images)).toEqual(new Set(['data:image/png;base64,']));
        expect(shown.loaded).toBeGreaterThanOrEqual(2);
        writeFileSync(join(shotDir, `export-html-${theme}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
      } finally {
        await closeBrowser(browser);
      }
    }
    expect(readRequestLog(requestLog)).toMatchObject({ refused: [] });
  });
});
