// Content that tries to reach the program's own command and service routes:
// with the hostile session shown at start and every control clicked, no
// request that the page's code did not make reaches the core, no file is
// written and the program starts once. Then each layer on its own: the
// routes' gate, the content-security policy and the view's navigation rule.
import { mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { By } from 'selenium-webdriver';
import { makeTempDir, removeTempDir, startProgram, type Program } from './harness';
import { readRequestLog } from './request-log';
import { writeBridgeAttackSession } from './ui-home';

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

describe('hostile content and the bridge', () => {
  let program: Program;
  let home: string;
  let exportDir: string;
  let requestLog: string;
  let attackId: string;

  beforeAll(async () => {
    home = makeTempDir('tk-bridge-');
    exportDir = join(home, 'exports');
    mkdirSync(exportDir);
    requestLog = join(home, 'requests.log');
    attackId = writeBridgeAttackSession(home, exportDir);
    program = await startProgram({
      home,
      env: { THREADKEEP_TEST_REQUEST_LOG: requestLog, THREADKEEP_TEST_PICK_FOLDER: exportDir },
    });
    await program.find('[data-scan-status="done"]', 30_000);
  });
  afterAll(async () => {
    await program?.stop();
    removeTempDir(home);
  });

  it('shows every hostile shape at start, and clicking them reaches nothing', async () => {
    await program.find(`[data-session-id=${JSON.stringify(attackId)}].selected`);
    await program.driver.wait(
      async () => (await program.driver.findElements(By.css('.message-list .msg'))).length === 13,
      15_000,
    );
    // The labels of the forms' buttons are still there, as text; click them
    // and every link, control and summary the content holds.
    const clicked = await program.driver.executeScript<number>(`
      const list = document.querySelector('.message-list');
      const labels = ['Write file', 'Prune cache', 'Pick folder', 'Restart', 'restart link', 'relative restart', 'prune link'];
      const targets = new Set(list.querySelectorAll('.msg a, .msg button, .msg input, .msg video, .msg audio'));
      const walker = document.createTreeWalker(list, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (labels.some((l) => node.textContent.includes(l))) targets.add(node.parentElement);
      }
      for (const el of targets) el.click();
      return targets.size;`);
    expect(clicked).toBeGreaterThanOrEqual(4);
    // Give loads, refreshes and submissions time to happen.
    await pause(3000);
    expect(await program.driver.getCurrentUrl()).toBe('threadkeep://app/index.html');
    expect(await program.driver.findElements(By.css('.message-list .msg'))).toHaveLength(13);
    const log = readRequestLog(requestLog);
    expect(log.refused).toEqual([]);
    expect(log.accepted).toEqual(expect.arrayContaining(['POST /__invoke/list_log_files']));
    expect(log.starts).toBe(1);
    expect(readdirSync(exportDir)).toEqual([]);
    const text = await program.driver.executeScript<string>(`return document.querySelector('.message-list').textContent`);
    for (const label of ['Write file', 'styled block', 'cell', 'restart link']) expect(text).toContain(label);
  });

  it('commands and services answer only a JSON POST carrying the bridge header', async () => {
    const json = { 'Content-Type': 'application/json' };
    const bridge = { ...json, 'X-Threadkeep-Bridge': '1' };
    const textPlain = { 'Content-Type': 'text/plain' };
    const exportArgs = JSON.stringify({ dir: exportDir, filename: 'gate.md', content: 'x' });
    const cases: [string, string, string, Record<string, string>, string | null, number][] = [
      ['a GET of a service', 'GET', '/__service/process_restart', {}, null, 403],
      ['a GET of a command', 'GET', '/__invoke/list_log_files', {}, null, 403],
      ['a text/plain POST, as a form sends it', 'POST', '/__invoke/write_export', textPlain, exportArgs, 403],
      ['a JSON POST without the header', 'POST', '/__invoke/write_export', json, exportArgs, 403],
      ['the header with a text/plain body', 'POST', '/__invoke/write_export', { ...textPlain, 'X-Threadkeep-Bridge': '1' }, exportArgs, 403],
      ['the header with another value', 'POST', '/__service/pick_folder', { ...json, 'X-Threadkeep-Bridge': '0' }, '{}', 403],
      ['an escaped route name', 'POST', '/%5F%5Fservice/process_restart', bridge, '{}', 403],
      ['a route name without its slash', 'GET', '/__service', {}, null, 403],
      ['an unknown service', 'POST', '/__service/no_such_service', bridge, '{}', 404],
      ['a POST to a page file', 'POST', '/index.html', bridge, '{}', 405],
      ['the bridge call, with a charset', 'POST', '/__invoke/list_log_files', { ...bridge, 'Content-Type': 'application/json; charset=utf-8' }, '{}', 200],
      ['a page file', 'GET', '/theme.js', {}, null, 200],
    ];
    const statuses = await program.driver.executeAsyncScript<number[]>(`
      const [cases, done] = arguments;
      Promise.all(cases.map(([, method, url, headers, body]) =>
        fetch(url, { method, headers, body: body ?? undefined }).then((r) => r.status, () => -1))).then(done);`,
    cases);
    expect(Object.fromEntries(cases.map(([name], i) => [name, statuses[i]]))).toEqual(
      Object.fromEntries(cases.map(([name, , , , , status]) => [name, status])),
    );
    await pause(1000);
    expect(readRequestLog(requestLog).starts).toBe(1);
    expect(readdirSync(exportDir)).toEqual([]);
  });

  it('the policy blocks form submissions and base elements that script adds', async () => {
    const violations = await program.driver.executeAsyncScript<string[]>(`
      const [dir, done] = arguments;
      const seen = [];
      document.addEventListener('securitypolicyviolation', (e) => seen.push(e.violatedDirective));
      const base = document.createElement('base');
      base.href = '/__service/';
      document.head.append(base);
      const form = document.createElement('form');
      form.method = 'post';
      form.enctype = 'text/plain';
      form.action = '/__invoke/write_export';
      const input = document.createElement('input');
      input.name = JSON.stringify({ dir, filename: 'csp.md', content: 'x', pad: '' }).slice(0, -2);
      input.value = '"}';
      form.append(input);
      document.body.append(form);
      form.submit();
      const started = Date.now();
      const wait = () => {
        if ((seen.includes('form-action') && seen.includes('base-uri')) || Date.now() - started > 10000) {
          base.remove();
          form.remove();
          done(seen);
        } else setTimeout(wait, 50);
      };
      wait();`,
    exportDir);
    expect(violations).toEqual(expect.arrayContaining(['form-action', 'base-uri']));
    expect(readdirSync(exportDir)).toEqual([]);
  });

  it('the view refuses every navigation after the page has loaded, but follows "#" anchors', async () => {
    const refusedBefore = readRequestLog(requestLog).refused.length;
    await program.driver.executeScript(`
      window.__stillHere = true;
      location.href = '/index.html?again';
      setTimeout(() => location.reload(), 100);
      setTimeout(() => { location.href = '/__invoke/list_log_files'; }, 200);`);
    await pause(1500);
    expect(await program.driver.executeScript('return window.__stillHere === true')).toBe(true);
    expect(await program.driver.getCurrentUrl()).toBe('threadkeep://app/index.html');
    await program.driver.executeScript(`location.hash = 'anchor'`);
    await program.driver.wait(async () => (await program.driver.getCurrentUrl()).endsWith('#anchor'), 5_000);
    expect(await program.driver.executeScript('return window.__stillHere === true')).toBe(true);
    // The navigations never reached the routes.
    expect(readRequestLog(requestLog).refused.slice(refusedBefore)).toEqual([]);
  });
});
