// Search in the real program over a generated home of every agent plus a few
// known sessions: "Searching…" and then the hits, a phrase, the position of a
// hit in a long session, filters from the controls and from the query, the
// keyboard path through the hits, and fast typing that never shows stale hits
// and leaves no search running. Every search is held back a little by the
// test build (THREADKEEP_TEST_SEARCH_DELAY_MS), so a newer query can overtake
// an older one that is still running.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { By, Key, until } from 'selenium-webdriver';
import { createHome } from './fixtures-home';
import { makeTempDir, removeTempDir, startProgram, type Program } from './harness';
import { writeLongSession } from './ui-home';

type Line = Record<string, unknown>;
const writeLines = (path: string, lines: Line[]) => {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
};
const day = (d: number, minute = 0) => `2024-06-${String(d).padStart(2, '0')}T09:${String(minute).padStart(2, '0')}:00.000Z`;

interface Hit {
  sessionId: string;
  messageId: string;
  messageIndex: number;
}
interface Activity {
  running: number;
  interrupted: number;
  completed: number;
}

// Two sessions that mention the kestrel service: Claude Code in project
// "api" early in June, Codex in project "web" later.
function writeKestrelSessions(home: string): { api: string; web: string } {
  const api = join(home, '.claude', 'projects', '-home-u-api', 'kestrel.jsonl');
  writeLines(api, [
    { type: 'user', cwd: '/home/u/api', timestamp: day(3), message: { role: 'user', content: 'Deploy the kestrel service to staging' } },
    { type: 'assistant', timestamp: day(3, 1), message: { role: 'assistant', content: [{ type: 'text', text: 'The kestrel deploy finished with exit code 0.' }] } },
  ]);
  const web = join(home, '.codex', 'sessions', '2024', '06', '20', 'rollout-2024-06-20-kestrel.jsonl');
  writeLines(web, [
    { timestamp: day(20), type: 'session_meta', payload: { id: 'kestrel-web', cwd: '/home/u/web' } },
    { timestamp: day(20, 1), type: 'response_item', payload: { type: 'message', role: 'user', content: [{ type: 'input_text', text: 'Point the web app at the kestrel service' }] } },
    { timestamp: day(20, 2), type: 'response_item', payload: { type: 'message', role: 'assistant', content: [{ type: 'output_text', text: 'Done: exit code 0 and the app calls kestrel.' }] } },
  ]);
  return { api: `claude-code:${api}`, web: `codex:${web}` };
}

describe('search', () => {
  let program: Program;
  let home: string;
  let ids: { api: string; web: string; long: string };

  beforeAll(async () => {
    home = makeTempDir('tk-search-');
    createHome(home, 120, 11);
    ids = { ...writeKestrelSessions(home), long: writeLongSession(home, 3200, 27) };
    program = await startProgram({ home, env: { THREADKEEP_TEST_SEARCH_DELAY_MS: '350' } });
    await program.find('[data-scan-status="done"]', 90_000);
  });
  afterAll(async () => {
    await program?.stop();
    removeTempDir(home);
  });

  const d = () => program.driver;
  const js = <T>(script: string, ...args: unknown[]) => d().executeScript<T>(script, ...args);
  const header = () => js<string>(`return document.querySelector('.search-results .project-header')?.textContent ?? ''`);
  const shownHits = () => js<string[]>(`return [...document.querySelectorAll('.hit-button')].map((b) => b.dataset.hitSession)`);
  const activity = async () => (await program.service<Activity>('test_search_activity')).value!;
  const waitFor = async (check: () => Promise<boolean>, message: string, timeout = 15_000) =>
    d().wait(async () => (await check()) === true, timeout, message);
  const box = () => program.find('.search-input');
  // Sets the box's text at once, as a paste would.
  const setQuery = async (text: string) => {
    const input = await box();
    await js('arguments[0].focus(); arguments[0].select();', input);
    await input.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE);
    await js(
      `const input = arguments[0];
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, arguments[1]);
       input.dispatchEvent(new Event('input', { bubbles: true }));`,
      input,
      text,
    );
  };
  const answeredFor = (query: string) =>
    waitFor(async () => (await header()).includes(`for “${query}”`), `no answer for ${query}`);
  const clear = async () => {
    await setQuery('');
    await waitFor(async () => (await d().findElements(By.css('.search-results'))).length === 0, 'search mode stayed');
  };
  const setControl = (name: string, value: string) =>
    js(
      `const el = document.querySelector('[data-search="' + arguments[0] + '"]');
       const proto = el.tagName === 'SELECT' ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
       Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
       el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));`,
      name,
      value,
    );

  it('says "Searching…" until the answer, then shows the hits; a phrase matches only the phrase', async () => {
    await setQuery('"item 139"');
    await waitFor(async () => (await header()) === 'Searching…', 'no "Searching…"', 5_000);
    expect(await d().findElements(By.css('.search-results .list-note:not(.index-note)'))).toHaveLength(0);  // no "No matches" meanwhile
    await answeredFor('"item 139"');
    expect(await header()).toBe('1 result for “"item 139"”');
    const hit = await program.find('.hit-button');
    expect(await hit.getAttribute('data-hit-session')).toBe(ids.long);
    expect(await hit.findElement(By.css('.hit-position')).getText()).toBe('· message 140 of 3,200');
    expect(await js<string[]>(`return [...document.querySelectorAll('.hit-button mark')].map((m) => m.textContent)`)).toEqual(['item 139']);
    // Without the quotes the words match apart, in many messages.
    await setQuery('item 139');
    await answeredFor('item 139');
    // Many hits, of which only a screenful is in the document.
    // The header counts every match, not only the 100 held.
    await waitFor(async () => /^[\d,]+ results/.test(await header()), 'no exact count');
    const count = Number(/^([\d,]+) results/.exec(await header())?.[1]?.replaceAll(',', '') ?? 0);
    expect(count).toBeGreaterThan(100);
    const rows = await js<number>(`return Number(document.querySelector('.hit-rows').dataset.rows)`);
    expect(rows).toBe(100);
    expect((await shownHits()).length).toBeLessThan(rows);
    await clear();
  });

  it('narrows by agent, project, date and role, from the controls and from the query', async () => {
    const both = [ids.api, ids.web].sort();
    const cases: Array<[string, Record<string, string>, string[]]> = [
      ['kestrel', {}, [...both, ...both, ...both].sort()],  // each session's title, prompt and reply
      ['kestrel', { agent: 'codex' }, [ids.web, ids.web, ids.web]],
      ['kestrel', { role: 'user' }, both],  // titles are no role's messages
      ['kestrel', { project: 'api', role: 'assistant' }, [ids.api]],
      ['kestrel', { after: '2024-06-10' }, [ids.web, ids.web, ids.web]],
      ['kestrel agent:claude-code', {}, [ids.api, ids.api, ids.api]],
      ['kestrel project:web role:user', {}, [ids.web]],
      ['kestrel before:2024-06-10', {}, [ids.api, ids.api, ids.api]],
      ['kestrel agent:codex', { agent: 'claude-code' }, [ids.web, ids.web, ids.web]],  // the typed filter wins
    ];
    for (const [query, controls, expected] of cases) {
      await setQuery(query);
      await program.find('.search-controls');
      for (const name of ['agent', 'project', 'role', 'after', 'before']) await setControl(name, controls[name] ?? '');
      await waitFor(async () => (await header()).includes(`for “${query}”`), `no answer for ${query}`);
      expect((await shownHits()).sort(), `${query} ${JSON.stringify(controls)}`).toEqual(expected);
    }
    // Newest first puts the later session's messages ahead.
    await setControl('agent', '');
    await setControl('sort', 'newest');
    await setQuery('kestrel');
    await answeredFor('kestrel');
    expect(await shownHits()).toEqual([ids.web, ids.web, ids.web, ids.api, ids.api, ids.api]);
    await setControl('sort', 'relevance');
    await clear();
  });

  it('moves from the box through the hits with the arrows, back with Escape, and opens with Enter', async () => {
    await setQuery('kestrel');
    await answeredFor('kestrel');
    const input = await box();
    await input.click();
    const focused = () => js<string>(`const a = document.activeElement; return a.classList.contains('hit-button') ? 'hit' + a.dataset.hitIndex : a.className`);
    await input.sendKeys(Key.ARROW_DOWN);
    expect(await focused()).toBe('hit0');
    await d().actions().sendKeys(Key.ARROW_DOWN).perform();
    expect(await focused()).toBe('hit1');
    await d().actions().sendKeys(Key.ARROW_UP, Key.ARROW_UP).perform();
    expect(await focused()).toContain('search-input');
    await d().actions().sendKeys(Key.ARROW_DOWN, Key.ARROW_DOWN).perform();
    await d().actions().sendKeys(Key.ESCAPE).perform();
    expect(await focused()).toContain('search-input');
    expect(await input.getAttribute('value')).toBe('kestrel');  // Escape from the hits keeps the query
    await d().actions().sendKeys(Key.ARROW_DOWN, Key.ARROW_DOWN).perform();
    const second = await js<Hit & { session: string }>(`const b = document.activeElement; return { session: b.dataset.hitSession, messageId: b.dataset.hitMessage }`);
    await d().actions().sendKeys(Key.ENTER).perform();
    // The hit opens and the query stays, for walking on with n / N.
    await d().wait(until.elementLocated(By.css(`.hit-button[data-hit-opened][data-hit-session=${JSON.stringify(second.session)}]`)), 15_000);
    expect(await input.getAttribute('value')).toBe('kestrel');
  });

  it('walks with the arrows past the hits drawn at first, each focused hit scrolled into view', async () => {
    await setQuery('item 139');
    await answeredFor('item 139');
    const input = await box();
    await input.click();
    await input.sendKeys(Key.ARROW_DOWN);
    for (let i = 0; i < 40; i++) await d().actions().sendKeys(Key.ARROW_DOWN).perform();
    const seen = await js<{ index: string; inView: boolean; firstDrawn: boolean }>(`
      const a = document.activeElement;
      const list = document.querySelector('.session-list').getBoundingClientRect();
      const r = a.getBoundingClientRect();
      return { index: a.dataset.hitIndex, inView: r.top >= list.top - 1 && r.bottom <= list.bottom + 1,
               firstDrawn: document.querySelector('.hit-button[data-hit-index="0"]') !== null };`);
    expect(seen).toEqual({ index: '40', inView: true, firstDrawn: false });
    await d().actions().sendKeys(Key.ESCAPE).perform();
    expect(await js<string>('return document.activeElement.className')).toContain('search-input');
    await clear();
  });

  it('typing fast never shows stale hits, stops every superseded search and leaves none running', async () => {
    const before = await activity();
    // Record every answered state of the list while the letters come in.
    await js(`
      window.__answered = [];
      const list = document.querySelector('.session-list');
      new MutationObserver(() => {
        const h = document.querySelector('.search-results .project-header')?.textContent ?? '';
        const m = h.match(/for “(.*)”$/);
        if (m) window.__answered.push({ query: m[1], box: document.querySelector('.search-input').value.trim(),
          hits: [...document.querySelectorAll('.hit-button')].map((b) => b.dataset.hitSession + ':' + b.dataset.hitMessage) });
      }).observe(list, { childList: true, subtree: true, characterData: true });`);
    const input = await box();
    await input.click();
    const word = 'kestrel';
    for (const letter of word) {
      await input.sendKeys(letter);
      await d().sleep(230);  // past the pause, so each letter sends its own search
    }
    await answeredFor(word);
    await waitFor(async () => (await activity()).running === 0, 'a search is still running');
    const after = await activity();
    expect(after.interrupted).toBeGreaterThan(before.interrupted);
    const answered = await js<Array<{ query: string; box: string; hits: string[] }>>('return window.__answered');
    expect(answered.length).toBeGreaterThan(0);
    const expected = new Map<string, string[]>();
    for (const state of answered) {
      // The hits on screen always belong to the query in the box.
      expect(state.query).toBe(state.box);
      if (!expected.has(state.query)) {
        const outcome = await program.invoke('search_messages', { query: state.query, limit: 100 });
        expected.set(state.query, outcome.value!.map((h) => `${h.sessionId}:${h.messageId}`));
      }
      expect(state.hits).toEqual(expected.get(state.query));
    }
    expect(answered.at(-1)!.query).toBe(word);
    await clear();
  });
});
