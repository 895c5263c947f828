// Messages that try to run script, load things from a web server and
// navigate: nothing runs, the server the test watches sees no request, no
// request that the page's code did not make reaches the program's own
// routes, and links of any scheme but web, mail and telephone do nothing.
import { createServer, type Server } from 'node:http';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { By } from 'selenium-webdriver';
import { makeTempDir, startProgram, type Program } from './harness';
import { readRequestLog } from './request-log';
import { writeHostileSession } from './ui-home';

describe('hostile message content', () => {
  let program: Program;
  let server: Server;
  const requests: string[] = [];
  let hostileId: string;
  let openerLog: string;
  let requestLog: string;
  const expectOnlyPageRequests = () => expect(readRequestLog(requestLog)).toMatchObject({ starts: 1, refused: [] });

  beforeAll(async () => {
    server = createServer((req, res) => {
      requests.push(req.url ?? '');
      res.writeHead(200, { 'Content-Type': 'image/png' });
      res.end();
    });
    await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
    const address = server.address();
    const port = typeof address === 'object' && address ? address.port : 0;
    const home = makeTempDir('tk-hostile-');
    hostileId = writeHostileSession(home, `http://127.0.0.1:${port}`);
    openerLog = join(home, 'opened.txt');
    writeFileSync(openerLog, '');
    requestLog = join(home, 'requests.log');
    program = await startProgram({
      home,
      env: { THREADKEEP_TEST_OPENER_LOG: openerLog, THREADKEEP_TEST_REQUEST_LOG: requestLog },
    });
    await program.find('[data-scan-status="done"]', 30_000);
  });
  afterAll(async () => {
    await program?.stop();
    await new Promise((done) => server?.close(done));
  });

  it('draws the messages without running or loading anything', async () => {
    await program.find(`[data-session-id=${JSON.stringify(hostileId)}].selected`);
    await program.driver.wait(
      async () => (await program.driver.findElements(By.css('.message-list .msg'))).length === 10,
      15_000,
    );
    // Give any load or handler a chance to fire.
    await new Promise((r) => setTimeout(r, 1500));
    const found = await program.driver.executeScript<Record<string, unknown>>(`
      const list = document.querySelector('.message-list');
      return {
        pwned: window.__pwned ?? null,
        dangerous: list.querySelectorAll('script, img, iframe, object, embed, picture, image, video, audio').length,
        handlers: [...list.querySelectorAll('*')].filter((el) => [...el.attributes].some((a) => a.name.startsWith('on'))).length,
        scriptLinks: [...list.querySelectorAll('a[href]')].filter((a) => /^\\s*javascript:/i.test(a.getAttribute('href'))).length,
        placeholder: list.querySelector('.md-image-placeholder')?.textContent ?? null,
      };`);
    expect(found).toEqual({ pwned: null, dangerous: 0, handlers: 0, scriptLinks: 0, placeholder: 'tracker' });
    expect(requests).toEqual([]);
    expectOnlyPageRequests();
  });

  it('clicking the links runs nothing, stays on the page and hands only the web link on', async () => {
    await program.driver.executeScript(`
      for (const a of document.querySelectorAll('.message-list a')) a.click();
      const extra = document.createElement('a');
      extra.href = 'javascript:window.__pwned = 9';
      document.querySelector('.message-list .msg-body').append(extra);
      extra.click();
      extra.remove();`);
    await new Promise((r) => setTimeout(r, 1000));
    expect(await program.driver.executeScript('return window.__pwned ?? null')).toBeNull();
    expect(await program.driver.getCurrentUrl()).toMatch(/^threadkeep:\/\/app\//);
    // Only the one web link reached the opener (it would open in the desktop's
    // browser, never in the page); javascript:, file:, ftp: and relative did nothing.
    expect(readFileSync(openerLog, 'utf8').split('\n').filter(Boolean)).toEqual([expect.stringMatching(/^http:\/\/127\.0\.0\.1:\d+\/styled$/)]);
    expect(requests).toEqual([]);
    expectOnlyPageRequests();
  });

  it('shows search snippets of hostile text as text', async () => {
    const search = await program.find('.search-input');
    await search.sendKeys('pwned');
    await program.find('.hit-button mark');
    const inSidebar = await program.driver.executeScript<number>(
      `return document.querySelectorAll('.session-list script, .session-list img, .session-list svg, .session-list iframe').length`,
    );
    expect(inSidebar).toBe(0);
    expect(await program.driver.executeScript('return window.__pwned ?? null')).toBeNull();
    expect(requests).toEqual([]);
    expectOnlyPageRequests();
  });
});
