// Messages that try to run script, load things from a web server, navigate
// and paint over the window: nothing runs, the server the test watches sees
// no request, no request that the page's code did not make reaches the
// program's own routes, nothing covers the reading pane, and only web links
// and mail links (recipients, subject and body) reach the desktop.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { By } from 'selenium-webdriver';
import { makeTempDir, removeTempDir, startProgram, type Program } from './harness';
import { startProbeServer, type ProbeServer } from './probe-server';
import { readRequestLog } from './request-log';
import { writeHostileSession } from './ui-home';

describe('hostile message content', () => {
  let program: Program;
  let home: string;
  let server: ProbeServer | undefined;
  const requests: string[] = [];
  let hostileId: string;
  let probe: string;
  let openerLog: string;
  let requestLog: string;
  const expectOnlyPageRequests = () => expect(readRequestLog(requestLog)).toMatchObject({ starts: 1, refused: [] });

  beforeAll(async () => {
    server = await startProbeServer(requests);
    home = makeTempDir('tk-hostile-');
    probe = server.url;
    hostileId = writeHostileSession(home, probe);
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
    removeTempDir(home);
    await server?.close();
  });

  it('draws the messages without running or loading anything', async () => {
    await program.find(`[data-session-id=${JSON.stringify(hostileId)}].selected`);
    await program.driver.wait(
      async () => (await program.driver.findElements(By.css('.message-list .msg'))).length === 13,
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

  it('paints nothing over the reading pane and lends no message the page\'s classes or ids', async () => {
    const panels = `[...document.querySelectorAll('.message-list .msg-body [class*="fixed-panel"], .message-list .msg-body [class*="update-overlay"]')]`;
    await program.driver.executeScript(`${panels}[0].scrollIntoView({ block: 'center' })`);
    await new Promise((r) => setTimeout(r, 500));
    const found = await program.driver.executeScript<Record<string, unknown>>(`
      const panels = ${panels};
      const pane = document.querySelector('.conversation').getBoundingClientRect();
      const points = [[2, 2], [innerWidth - 3, 2], [2, innerHeight - 3], [innerWidth - 3, innerHeight - 3],
        [innerWidth / 2, innerHeight / 2], [pane.left + 2, pane.top + 2], [pane.right - 3, pane.bottom - 3],
        [(pane.left + pane.right) / 2, (pane.top + pane.bottom) / 2]];
      // Each panel's own message head, just outside its body.
      for (const p of panels) {
        const head = p.closest('.msg').querySelector('.msg-head').getBoundingClientRect();
        points.push([head.left + 2, (head.top + head.bottom) / 2]);
      }
      const inside = (inner, outer) => inner.top >= outer.top && inner.bottom <= outer.bottom &&
        inner.left >= outer.left && inner.right <= outer.right;
      return {
        classes: panels.map((p) => p.className),
        positions: panels.map((p) => getComputedStyle(p).position),
        insideTheirBodies: panels.map((p) => inside(p.getBoundingClientRect(), p.closest('.msg-body').getBoundingClientRect())),
        pointsCovered: points.filter(([x, y]) => panels.some((p) => p.contains(document.elementFromPoint(x, y)))).length,
        pageOverlays: document.querySelectorAll('.update-overlay').length,
        elementsWithTheRootId: document.querySelectorAll('#root').length,
      };`);
    expect(found).toEqual({
      classes: ['user-content-fixed-panel', 'user-content-update-overlay'],
      positions: ['static', 'static'],
      insideTheirBodies: [true, true],
      pointsCovered: 0,
      pageOverlays: 0,
      elementsWithTheRootId: 1,
    });
  });

  it('clicking the links runs nothing, stays on the page and hands on only the web and mail links', async () => {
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
    // Only the web links and the mail link, without its attachment and copy,
    // reached the opener (they would open in the desktop's browser and mail
    // client, never in the page); javascript:, file:, ftp:, tel: and relative did nothing.
    expect(readFileSync(openerLog, 'utf8').split('\n').filter(Boolean)).toEqual([
      `${probe}/styled`, 'mailto:dev@example.com?subject=hi', `${probe}/phish`,
    ]);
    expect(requests).toEqual([]);
    expectOnlyPageRequests();
  });

  it('shows the full target of each link it would hand on, and nothing for a telephone link', async () => {
    const titles = await program.driver.executeScript<Record<string, string | null>>(`
      return Object.fromEntries([...document.querySelectorAll('.message-list a')]
        .filter((a) => ['mail', 'call', 'https://docs.example.org/', 'styled'].includes(a.textContent))
        .map((a) => [a.textContent, a.getAttribute('title')]));`);
    expect(titles).toEqual({
      styled: `${probe}/styled`,
      mail: 'mailto:dev@example.com?subject=hi',
      call: null,
      'https://docs.example.org/': `${probe}/phish`,
    });
  });

  it('the opener itself rebuilds mail links and refuses telephone links, whatever the page sends', async () => {
    const before = readFileSync(openerLog, 'utf8');
    const mail = await program.service('open_url', { url: 'mailto:dev@example.com?attach=/etc/passwd&subject=hi&body=b' });
    const phone = await program.service('open_url', { url: 'tel:+15550100' });
    const smuggled = await program.service('open_url', { url: 'mailto:dev@example.com%3Fattach=/etc/passwd' });
    expect([mail.ok, phone.ok, smuggled.ok]).toEqual([true, false, false]);
    expect(readFileSync(openerLog, 'utf8').slice(before.length)).toBe('mailto:dev@example.com?subject=hi&body=b\n');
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
