// The Insights view in the real program: a home with Claude Code, Codex and
// Gemini CLI sessions whose logs state known token counts (moved to a recent
// day), one session 40 days old without usage and one from over a year ago.
// The totals, the calendar and the lists show what the logs state; any range
// is reachable and kept; the sidebar's agent chip, the project picker and a
// picked day narrow the view; hovering a bar shows its figures; a theme
// switch redraws the charts; both themes and languages are captured for a
// person to look at (TK_SCREENSHOT_DIR, default /tmp/tk-shots).
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { WebElement } from 'selenium-webdriver';
import { makeTempDir, removeTempDir, startProgram, type Program } from './harness';
import { windowShot } from './ui-shots';
import { choosePreference } from './preferences';
import { formatCost } from '../ui/insights/money';

const fixture = (name: string) => readFileSync(new URL(`../ui/parsers/fixtures/${name}`, import.meta.url), 'utf8');
const outDir = process.env.TK_SCREENSHOT_DIR ?? '/tmp/tk-shots';
const canShoot = existsSync('/usr/bin/xwd') && existsSync('/usr/bin/convert');

function localDay(date: Date): string {
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;
}

const compact = (n: number) => new Intl.NumberFormat('en', { notation: 'compact', maximumFractionDigits: 1 }).format(n);

// The fixtures' day moved to `day` (their times are mid-day UTC, so the
// local day is the same in the test's time zone).
const onDay = (text: string, day: string) => text.replaceAll('2025-06-02', day);

// A Claude Code session of one exchange with its own usage, on a day at noon.
function claudeSession(day: string, cwd: string, model: string, id: string): string {
  const at = (minute: number) => new Date(`${day}T12:0${minute}:00`).toISOString();
  return (
    [
      { type: 'user', sessionId: id, cwd, timestamp: at(0), message: { role: 'user', content: 'Port the parser' } },
      {
        type: 'assistant',
        sessionId: id,
        timestamp: at(1),
        requestId: `req_${id}`,
        message: { id: `msg_${id}`, model, role: 'assistant', content: [{ type: 'text', text: 'Ported.' }], usage: { input_tokens: 7000, output_tokens: 300 } },
      },
    ]
      .map((r) => JSON.stringify(r))
      .join('\n') + '\n'
  );
}

describe('insights in the real program', () => {
  let program: Program;
  let home: string;
  const recent = new Date(Date.now() - 10 * 86_400_000);
  const older = new Date(Date.now() - 40 * 86_400_000);
  const longAgo = new Date(Date.now() - 400 * 86_400_000);
  const day = localDay(recent);
  const oldDay = localDay(longAgo);
  const oldNextDay = localDay(new Date(longAgo.getFullYear(), longAgo.getMonth(), longAgo.getDate() + 1));

  beforeAll(async () => {
    home = makeTempDir('tk-insights-home-');
    const write = (relative: string, text: string) => {
      const path = join(home, relative);
      mkdirSync(dirname(path), { recursive: true });
      writeFileSync(path, text);
    };
    write('.claude/projects/-home-ana-api/7d0c4e2a-3333-4b2c-9d3e-5f6a7b8c9d0e.jsonl', onDay(fixture('claude-code/usage.jsonl'), day));
    write(`.codex/sessions/2025/06/02/rollout-2025-06-02T10-00-00-usage.jsonl`, onDay(fixture('codex/usage.jsonl'), day));
    write('.gemini/tmp/abc/chats/session-2025-06-02T11-00-usage.json', onDay(fixture('gemini/usage.json'), day));
    write(
      '.claude/projects/-home-ana-notes/0f1e2d3c-4444-4a5b-8c7d-6e5f4a3b2c1d.jsonl',
      [
        { type: 'user', cwd: '/home/ana/notes', timestamp: older.toISOString(), message: { role: 'user', content: 'Outline the notes' } },
        { type: 'assistant', timestamp: older.toISOString(), message: { role: 'assistant', content: [{ type: 'text', text: 'Three headings.' }] } },
      ]
        .map((r) => JSON.stringify(r))
        .join('\n') + '\n',
    );
    const legacyId = '5a5a5a5a-6666-4b2c-9d3e-111111111111';
    write(`.claude/projects/-home-ana-legacy/${legacyId}.jsonl`, claudeSession(oldDay, '/home/ana/legacy', 'claude-legacy-model-2024', legacyId));
    program = await startProgram({ home });
    await program.find('[data-scan-status="done"]', 60_000);
    mkdirSync(outDir, { recursive: true });
  });
  afterAll(async () => {
    await program?.stop();
    removeTempDir(home);
  });

  const text = async (css: string) => (await program.find(css)).getText();
  const script = <T>(code: string, ...args: unknown[]) => program.driver.executeScript<T>(code, ...args);
  const waitFor = (what: () => Promise<boolean>, timeout = 10_000) => program.driver.wait(what, timeout);
  const sessionsShown = (n: string) => waitFor(async () => (await script<string | null>(`return document.querySelector('[data-total="sessions"] .stat-number')?.textContent ?? null`)) === n);
  const listed = () => script<number>(`return document.querySelectorAll('.session-button').length`);
  const click = async (css: string) => script('arguments[0].click()', await program.find(css));
  // A value typed into a React-controlled field.
  const setField = async (element: WebElement, value: string) =>
    script(
      `const [el, value] = arguments; const proto = el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
       Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
       el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));`,
      element,
      value,
    );

  it('answers the totals the logs state, and unknown kinds as unknown', async () => {
    const from = new Date(Date.now() - 365 * 86_400_000).toISOString();
    const outcome = await program.invoke('load_insights', { from, to: new Date().toISOString(), bucket: 'week' });
    expect(outcome.ok).toBe(true);
    expect(outcome.value!.totals).toMatchObject({
      sessions: 4,
      inputTokens: 20 + 600 + 550,
      outputTokens: 60 + 40 + 35,
      cacheReadTokens: 6500 + 1600 + 1300,
      cacheWriteTokens: 500,
      reasoningTokens: 20 + 12,
      statedCostMicros: null,
    });
    // No log states a cost: the price table prices the models it knows, in
    // whole micro-dollars, and the others are unpriced, never free.
    const { costMicros, costUsd, unpricedMessages } = outcome.value!.totals;
    expect(Number.isSafeInteger(costMicros) && costMicros! > 0).toBe(true);
    expect(costUsd).toBe(costMicros! / 1e6);
    const unpriced = outcome.value!.unpricedModels;
    expect(unpriced.every((m) => ['claude-opus-5', 'claude-sonnet-5', 'gpt-5.2', 'gemini-3-pro'].includes(m))).toBe(true);
    expect(unpricedMessages > 0).toBe(unpriced.length > 0);
    for (const model of outcome.value!.models) expect(model.costMicros === null).toBe(unpriced.includes(model.name));
    expect(outcome.value!.priceTableDate).toMatch(/^\d{4}-\d{2}-\d{2}$/);
    const wrong = await program.invoke('load_insights', { from, to: 'soon', bucket: 'week' });
    expect(wrong.error).toBe('argument `to` of command load_insights must be an ISO 8601 time');
  });

  it('opens on the last 30 days; all time and a range from over a year ago are reachable, and the choice is kept', async () => {
    await (await program.find('[data-action="insights"]')).click();
    await program.find('[data-view="insights"] .insights-canvas canvas', 20_000);
    await sessionsShown('3');
    expect(await text('[data-total="input"] .stat-number')).toBe('1.2K');
    expect(await text('[data-total="reasoning"] .stat-number')).toBe('32');
    const models = await script<string[]>(`return [...document.querySelectorAll('[data-kind="model"]')].map((li) => li.dataset.key)`);
    expect(models).toEqual(expect.arrayContaining(['claude-opus-5', 'claude-sonnet-5', 'gpt-5.2', 'gemini-3-pro']));
    // Largest first, by the tokens the list is named for.
    const tokens = await script<number[]>(
      `return [...document.querySelectorAll('[data-kind="model"] .insights-bar-fill')].map((bar) => parseFloat(bar.style.width))`,
    );
    expect(tokens).toEqual([...tokens].sort((a, b) => b - a));
    // The screen reader's table carries the chart's figures.
    expect(await script<number>(`return document.querySelectorAll('.insights-chart table.sr-only tr').length`)).toBeGreaterThan(1);

    await click('[data-range="all"]');
    await sessionsShown('5');
    expect(await (await program.find('.insights-data-range')).getAttribute('data-first')).toMatch(new RegExp(`^${oldDay}`));

    await setField(await program.find('input[data-range-edge="first"]'), oldDay);
    await setField(await program.find('input[data-range-edge="last"]'), oldNextDay);
    await sessionsShown('1');
    expect(await (await program.find('[data-view="insights"]')).getAttribute('data-span')).toBe(`${oldDay}/${oldNextDay}`);
    expect(await script<string[]>(`return [...document.querySelectorAll('[data-kind="model"]')].map((li) => li.dataset.key)`)).toEqual(['claude-legacy-model-2024']);
    // The full name is there on hover, however narrow the column.
    expect(await (await program.find('[data-kind="model"] .insights-bar-label')).getAttribute('title')).toBe('claude-legacy-model-2024');

    // Leaving the view and coming back keeps the range and the bucket.
    await click('[data-bucket="week"]');
    await (await program.find('[data-action="insights"]')).click();
    await waitFor(async () => !(await script<boolean>(`return !!document.querySelector('[data-view="insights"]')`)));
    await (await program.find('[data-action="insights"]')).click();
    await sessionsShown('1');
    expect(await (await program.find('[data-view="insights"]')).getAttribute('data-span')).toBe(`${oldDay}/${oldNextDay}`);
    expect(await (await program.find('[data-bucket="week"]')).getAttribute('aria-checked')).toBe('true');

    await click('[data-bucket="day"]');
    await click('[data-range="last30"]');
    await sessionsShown('3');
  });

  it('the sidebar agent chip and the project picker narrow the view and the list alike', async () => {
    await click('.chip-row [data-agent="codex"]');
    await sessionsShown('1');
    expect(await text('[data-total="input"] .stat-number')).toBe('600');
    expect(await (await program.find('select[data-filter="agent"]')).getAttribute('value')).toBe('codex');
    await click('.chip-row .chip:first-child');
    await sessionsShown('3');

    const projects = await script<string[]>(`return [...document.querySelectorAll('select[data-filter="project"] option')].map((o) => o.value)`);
    const api = projects.find((name) => name.endsWith('api'));
    expect(api).toBeDefined();
    await setField(await program.find('select[data-filter="project"]'), api!);
    await sessionsShown('1');
    await waitFor(async () => (await listed()) === 1);
    expect(await text('[data-total="input"] .stat-number')).toBe('20');
    await click('[data-action="clear-list-filter"]');
    await sessionsShown('3');
    await waitFor(async () => (await listed()) === 5);
  });

  it('picking a day narrows the session list and the view, with a way back', async () => {
    await script('arguments[0].dispatchEvent(new MouseEvent("click", { bubbles: true }))', await program.find(`rect[data-day="${day}"]`));
    await program.find(`[data-list-filter="${day}"]`);
    await program.find(`[data-insights-day="${day}"]`);
    await waitFor(async () => (await listed()) === 3, 5_000);
    await sessionsShown('3');
    expect(await (await program.find('[data-view="insights"]')).getAttribute('data-span')).toBe(`${day}/${day}`);
    await click('[data-action="clear-insights-day"]');
    await waitFor(async () => (await listed()) === 5, 5_000);
    expect(await (await program.find('[data-view="insights"]')).getAttribute('data-span')).not.toBe(`${day}/${day}`);
  });

  // Moves the pointer over the token chart's bar of `day` (the last 30 days by day).
  const hoverDay = async (target: string) => {
    const index = await script<number>(
      `const rows = [...document.querySelectorAll('[data-measure="tokens"] table.sr-only tbody tr')]; return rows.length - 1 - Math.round((Date.now() - new Date(arguments[0] + 'T12:00').getTime()) / 86400000);`,
      target,
    );
    await script(
      `const over = document.querySelector('[data-measure="tokens"] .u-over'); const box = over.getBoundingClientRect();
       const x = box.left + box.width * (arguments[0] + 0.5) / 30, y = box.top + box.height / 2;
       over.dispatchEvent(new MouseEvent('mouseenter', { clientX: x, clientY: y, bubbles: true }));
       over.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y, bubbles: true }));`,
      index,
    );
    return program.find(`[data-measure="tokens"] [role="tooltip"][data-bucket="${target}"]`);
  };

  it('hovering a bar shows its day, and each agent’s tokens and cost', async () => {
    const tip = await hoverDay(day);
    expect(await tip.findElement({ css: '.insights-tooltip-title' }).then((e) => e.getText())).toBe(
      new Intl.DateTimeFormat('en', { year: 'numeric', month: 'short', day: 'numeric' }).format(new Date(`${day}T12:00`)),
    );
    const from = new Date(`${day}T00:00`).toISOString();
    const to = new Date(new Date(`${day}T00:00`).getTime() + 86_400_000 - 1).toISOString();
    const answer = await program.invoke('load_insights', { from, to, bucket: 'day' });
    const rows = answer.value!.buckets;
    expect(rows.length).toBe(3);
    for (const row of rows) {
      const tokens = ['inputTokens', 'outputTokens', 'cacheReadTokens', 'cacheWriteTokens', 'reasoningTokens'].reduce((sum, kind) => sum + ((row as unknown as Record<string, number | null>)[kind] ?? 0), 0);
      const cells = await script<string[]>(
        `return [...document.querySelectorAll('[role="tooltip"] tr[data-series="${row.agent}"] td')].map((td) => td.textContent)`,
      );
      const cost = typeof row.costMicros === 'number' ? formatCost(row.costMicros, 'en') : 'unpriced';
      expect(cells).toEqual([`${compact(tokens)} tokens`, cost, `${row.messages} messages`]);
    }
  });

  it('redraws the charts in the new theme at once', async () => {
    const gridColor = () => script<string>(`return document.querySelector('[data-measure="tokens"] .insights-canvas').dataset.gridColor`);
    const border = () => script<string>(`return getComputedStyle(document.documentElement).getPropertyValue('--border').trim()`);
    const before = await gridColor();
    expect(before).toBe(await border());
    const theme = await script<string>(`return document.documentElement.dataset.theme`);
    await choosePreference(program, 'theme', theme === 'dark' ? 'light' : 'dark');
    await waitFor(async () => (await gridColor()) !== before, 5_000);
    expect(await gridColor()).toBe(await border());
    await choosePreference(program, 'theme', theme);
    await waitFor(async () => (await gridColor()) === before, 5_000);
  });

  it('speaks Chinese in Chinese: the pickers, the dates and the numbers', async () => {
    await choosePreference(program, 'language', 'zh');
    await waitFor(async () => (await text('[data-range="last30"]')) === '30 天');
    const tip = await hoverDay(day);
    expect(await tip.findElement({ css: '.insights-tooltip-title' }).then((e) => e.getText())).toMatch(/^\d{4}年\d{1,2}月\d{1,2}日$/);
    expect(await script<string>(`return document.querySelector('[data-measure="tokens"] table.sr-only tbody th').textContent`)).toMatch(/年.*月.*日/);
    await choosePreference(program, 'language', 'en');
    await waitFor(async () => (await text('[data-range="last30"]')) === '30 days');
  });

  it.skipIf(!canShoot)('looks right in both themes and languages', async () => {
    await program.driver.manage().window().setRect({ width: 1280, height: 820 });
    for (const [theme, lang] of [['light', 'en'], ['dark', 'en'], ['dark', 'zh'], ['light', 'zh']] as const) {
      const current = await script<string[]>(`return [document.documentElement.dataset.theme, document.documentElement.lang]`);
      if (current[0] !== theme) await choosePreference(program, 'theme', theme);
      if (!current[1].startsWith(lang)) await choosePreference(program, 'language', lang);
      await waitFor(async () => {
        const now = await script<string[]>(`return [document.documentElement.dataset.theme, document.documentElement.lang]`);
        return now[0] === theme && now[1].startsWith(lang);
      }, 5_000);
      await program.find('[data-view="insights"] .insights-canvas canvas');
      await script(`document.querySelector('[data-measure="tokens"]').scrollIntoView({ block: 'center' })`);
      await hoverDay(day);
      await windowShot(program, join(outDir, `insights-${theme}-${lang}.png`));
    }
  });
});
