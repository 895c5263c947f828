// The search box's syntax in the real window: a table of queries with the
// sessions they find and the chips the core's reading shows; an unknown
// agent said under the box and never searched as text; a chip's remove
// button taking its filter out of the box; the drop-down showing a typed
// agent; the syntax help; and the honest count at the limit.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { By, Key } from 'selenium-webdriver';
import { makeTempDir, removeTempDir, startProgram, type Program } from './harness';

type Line = Record<string, unknown>;
const writeLines = (path: string, lines: Line[]) => {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
};
const day = (d: number, minute = 0) => `2024-06-${String(d).padStart(2, '0')}T09:${String(minute).padStart(2, '0')}:00.000Z`;

// Claude Code in "proj gamma" with a failed Bash call on a Sonnet model;
// Codex in "proj" with flaky tests; 150 Codex prompts in "bulk" that all
// mention plover, for the count past the limit (151 hits with its title).
function writeHome(home: string): { gamma: string; proj: string } {
  const gamma = join(home, '.claude', 'projects', '-home-u-proj-gamma', 'osprey.jsonl');
  writeLines(gamma, [
    { type: 'user', cwd: '/home/u/proj gamma', timestamp: day(3), message: { role: 'user', content: 'Deploy the osprey service' } },
    {
      type: 'assistant', timestamp: day(3, 1),
      message: {
        role: 'assistant', model: 'claude-sonnet-4-5', usage: { input_tokens: 10, output_tokens: 5 },
        content: [{ type: 'text', text: 'Running the osprey deploy now.' }, { type: 'tool_use', id: 'call-1', name: 'Bash', input: { command: 'osprey deploy --prod' } }],
      },
    },
    { type: 'user', timestamp: day(3, 2), message: { role: 'user', content: [{ type: 'tool_result', tool_use_id: 'call-1', is_error: true, content: 'osprey: permission denied' }] } },
  ]);
  const proj = join(home, '.codex', 'sessions', '2024', '06', '20', 'rollout-2024-06-20-osprey.jsonl');
  writeLines(proj, [
    { timestamp: day(20), type: 'session_meta', payload: { id: 'osprey-proj', cwd: '/home/u/proj' } },
    { timestamp: day(20, 1), type: 'response_item', payload: { type: 'message', role: 'user', content: [{ type: 'input_text', text: 'Fix the flaky osprey tests' }] } },
    { timestamp: day(20, 2), type: 'response_item', payload: { type: 'message', role: 'assistant', content: [{ type: 'output_text', text: 'The osprey suite passes now.' }] } },
  ]);
  const bulk = join(home, '.codex', 'sessions', '2024', '06', '21', 'rollout-2024-06-21-bulk.jsonl');
  writeLines(bulk, [
    { timestamp: day(21), type: 'session_meta', payload: { id: 'bulk', cwd: '/home/u/bulk' } },
    ...Array.from({ length: 150 }, (_, i) => ({
      timestamp: day(21, 1), type: 'response_item', payload: { type: 'message', role: 'user', content: [{ type: 'input_text', text: `plover note ${i}` }] },
    })),
  ]);
  return { gamma: `claude-code:${gamma}`, proj: `codex:${proj}` };
}

describe('search syntax', () => {
  let program: Program;
  let home: string;
  let ids: { gamma: string; proj: string };

  beforeAll(async () => {
    home = makeTempDir('tk-search-syntax-');
    ids = writeHome(home);
    program = await startProgram({ home });
    await program.find('[data-scan-status="done"]', 90_000);
  });
  afterAll(async () => {
    await program?.stop();
    removeTempDir(home);
  });

  const d = () => program.driver;
  const js = <T>(script: string, ...args: unknown[]) => d().executeScript<T>(script, ...args);
  const header = () => js<string>(`return document.querySelector('.search-results .project-header')?.textContent ?? ''`);
  const sessionsShown = () => js<string[]>(`return [...new Set([...document.querySelectorAll('.hit-button')].map((b) => b.dataset.hitSession))].sort()`);
  const chips = () => js<string[]>(`return [...document.querySelectorAll('.query-chip > span')].map((c) => c.textContent)`);
  const errors = () => js<string[]>(`return [...document.querySelectorAll('.query-error')].map((e) => e.textContent)`);
  const waitFor = async (check: () => Promise<boolean>, message: string, timeout = 15_000) =>
    d().wait(async () => (await check()) === true, timeout, message);
  const setQuery = async (text: string) => {
    const input = await program.find('.search-input');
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

  it('finds what each query says and shows its filters as chips', async () => {
    const cases: Array<[string, string[], string[]]> = [
      ['osprey agent:claude', [ids.gamma], ['Agent: Claude Code']],
      ['osprey agent:"Claude Code"', [ids.gamma], ['Agent: Claude Code']],
      ['osprey AGENT:claude-code', [ids.gamma], ['Agent: Claude Code']],
      ['osprey project:"proj gamma"', [ids.gamma], ['Project: proj gamma']],
      ['osprey project:proj', [ids.gamma, ids.proj].sort(), ['Project: proj']],
      ['osprey -flaky role:user', [ids.gamma], ['Role: user']],
      ['"osprey suite"', [ids.proj], []],
      ['osprey is:error', [ids.gamma], ['Only: failed tool calls']],
      ['osprey tool:bash', [ids.gamma], ['Tool: bash']],
      ['osprey model:sonnet', [ids.gamma], ['Model: sonnet']],
      ['osprey agent:codex role:assistant', [ids.proj], ['Agent: Codex', 'Role: assistant']],
      ['osprey agent:nobody', [], []],
    ];
    for (const [query, expected, expectedChips] of cases) {
      await setQuery(query);
      await answeredFor(query);
      expect(await sessionsShown(), query).toEqual(expected);
      expect(await chips(), query).toEqual(expectedChips);
    }
  });

  it('says an unknown agent under the box instead of searching its name', async () => {
    await setQuery('osprey agent:nobody');
    await answeredFor('osprey agent:nobody');
    await waitFor(async () => (await errors()).length > 0, 'no error under the box');
    expect(await errors()).toEqual(['Unknown agent: nobody']);
    expect(await header()).toBe('0 results for “osprey agent:nobody”');
    await setQuery('osprey');
    await answeredFor('osprey');
    expect(await errors()).toEqual([]);
  });

  it('removes a filter with its chip, and the drop-down shows a typed agent', async () => {
    await setQuery('osprey   agent:"Claude Code" ');
    await answeredFor('osprey   agent:"Claude Code"');
    expect(await js<[string, boolean]>(`const s = document.querySelector('[data-search="agent"]'); return [s.value, s.disabled]`)).toEqual(['claude-code', true]);
    await (await program.find('.query-chip-remove')).click();
    await answeredFor('osprey');
    expect(await js<string>(`return document.querySelector('.search-input').value`)).toBe('osprey');
    expect(await sessionsShown()).toEqual([ids.gamma, ids.proj].sort());
    expect(await chips()).toEqual([]);
    expect(await js<[string, boolean]>(`const s = document.querySelector('[data-search="agent"]'); return [s.value, s.disabled]`)).toEqual(['', false]);
  });

  it('lists the syntax behind the "?" and closes it with Escape', async () => {
    await (await program.find('.search-help-button')).click();
    const panel = await program.find('.search-help-panel');
    const text = await panel.getText();
    for (const example of ['"exit code 137"', '-flaky', 'agent:claude', 'is:error', 'tool:Bash', 'model:sonnet']) expect(text).toContain(example);
    await d().actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await d().findElements(By.css('.search-help-panel'))).length === 0, 'help stayed open');
  });

  it('counts past the limit and loads more; the focused hit looks focused', async () => {
    await setQuery('plover');
    let seen = '';
    await waitFor(async () => (seen = await header()) === '151 results for “plover”', 'no count').catch(() => expect(seen).toBe('151 results for “plover”'));
    expect(await js<number>(`return Number(document.querySelector('.hit-rows').dataset.rows)`)).toBe(100);
    // The button is below the hits: scrolled to, as a reader would.
    await js(`document.querySelector('[data-action="load-more"]').scrollIntoView()`);
    await (await program.find('[data-action="load-more"]')).click();
    await waitFor(async () => (await js<number>(`return Number(document.querySelector('.hit-rows').dataset.rows)`)) === 151, 'no more hits');
    expect(await d().findElements(By.css('[data-action="load-more"]'))).toHaveLength(0);
    const input = await program.find('.search-input');
    await input.sendKeys(Key.ARROW_DOWN);
    await waitFor(async () => (await js<string>(`return document.querySelector('.hit-button.focused')?.dataset.hitIndex ?? ''`)) === '0', 'no focused hit');
    await d().actions().sendKeys(Key.ARROW_DOWN).perform();
    await waitFor(async () => (await js<string>(`return document.querySelector('.hit-button.focused')?.dataset.hitIndex ?? ''`)) === '1', 'focus did not move');
    expect(await js<number>(`return document.querySelectorAll('.hit-button.focused').length`)).toBe(1);
  });

  it('walks the hits through one conversation and on to the next, marking every match', async () => {
    const opened = () => js<[string, string] | null>(`const b = document.querySelector('.hit-button[data-hit-opened]'); return b ? [b.dataset.hitSession, b.dataset.hitMessage] : null`);
    const shownInPane = (messageId: string) =>
      js<boolean>(`const el = document.getElementById('msg-' + arguments[0]); const pane = document.querySelector('.content');
        if (!el || !pane) return false; const r = el.getBoundingClientRect(), p = pane.getBoundingClientRect();
        return r.bottom > p.top && r.top < p.bottom;`, messageId);
    const marked = () => js<string[]>(`const h = CSS.highlights.get('search-match'); return h ? [...h].map((r) => r.toString().toLowerCase()) : []`);
    await setQuery('osprey');
    await answeredFor('osprey');
    const walk: Array<[string, string]> = [];
    const input = await program.find('.search-input');
    await input.sendKeys(Key.ENTER);  // the first hit, from the box
    await waitFor(async () => (await opened()) !== null, 'Enter opened nothing');
    walk.push((await opened())!);
    expect(await js<string>(`return document.querySelector('.search-input').value`)).toBe('osprey');  // the query stays
    await js('document.activeElement.blur()');
    for (let i = 0; i < 12; i++) {
      const before = walk[walk.length - 1]!;
      await d().actions().sendKeys('n').perform();
      const moved = await d().wait(async () => {
        const now = await opened();
        return now && (now[0] !== before[0] || now[1] !== before[1]) ? now : null;
      }, 3_000).catch(() => null);
      if (!moved) break;  // the last hit
      walk.push(moved);
    }
    // One session's hits together, then the other's, each in message order.
    const sessions = walk.map(([session]) => session);
    expect([...new Set(sessions)].sort()).toEqual([ids.gamma, ids.proj].sort());
    const switches = sessions.filter((session, i) => i > 0 && session !== sessions[i - 1]).length;
    expect(switches).toBe(1);
    const [lastSession, lastMessage] = walk[walk.length - 1]!;
    if (lastMessage) await waitFor(() => shownInPane(lastMessage), 'the last hit is not in view');
    await waitFor(async () => (await marked()).length > 0, 'no match marked');
    expect((await marked()).every((text) => text === 'osprey')).toBe(true);
    // Back with N, into the first session again.
    const firstOfLast = sessions.indexOf(lastSession);
    for (let i = walk.length - 1; i >= firstOfLast; i--) await d().actions().sendKeys('N').perform();
    await waitFor(async () => (await opened())?.[0] === walk[firstOfLast - 1]![0], 'N did not go back to the first session');
    expect(await opened()).toEqual(walk[firstOfLast - 1]);
  });
});
