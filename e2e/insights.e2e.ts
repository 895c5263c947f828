// The Insights view in the real program: a home with Claude Code, Codex and
// Gemini CLI sessions whose logs state known token counts (moved to recent
// days, so they fall in the last year), and one older session without usage.
// The totals, the calendar and the lists show what the logs state; picking a
// day narrows the session list; both themes and languages are captured for a
// person to look at (TK_SCREENSHOT_DIR, default /tmp/tk-shots).
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeTempDir, removeTempDir, startProgram, type Program } from './harness';
import { windowShot } from './ui-shots';
import { choosePreference } from './preferences';

const fixture = (name: string) => readFileSync(new URL(`../ui/parsers/fixtures/${name}`, import.meta.url), 'utf8');
const outDir = process.env.TK_SCREENSHOT_DIR ?? '/tmp/tk-shots';
const canShoot = existsSync('/usr/bin/xwd') && existsSync('/usr/bin/convert');

function localDay(date: Date): string {
  return `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;
}

// The fixtures' day moved to `day` (their times are mid-day UTC, so the
// local day is the same in the test's time zone).
const onDay = (text: string, day: string) => text.replaceAll('2025-06-02', day);

describe('insights in the real program', () => {
  let program: Program;
  let home: string;
  const recent = new Date(Date.now() - 10 * 86_400_000);
  const older = new Date(Date.now() - 40 * 86_400_000);
  const day = localDay(recent);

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
    program = await startProgram({ home });
    await program.find('[data-scan-status="done"]', 60_000);
    mkdirSync(outDir, { recursive: true });
  });
  afterAll(async () => {
    await program?.stop();
    removeTempDir(home);
  });

  const text = async (css: string) => (await program.find(css)).getText();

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

  it('draws the view, and picking a day narrows the session list to it', async () => {
    await (await program.find('[data-action="insights"]')).click();
    await program.find('[data-view="insights"] .insights-canvas canvas', 20_000);
    expect(await text('[data-total="sessions"] .stat-number')).toBe('4');
    expect(await text('[data-total="input"] .stat-number')).toBe('1.2K');
    expect(await text('[data-total="reasoning"] .stat-number')).toBe('32');
    const models = await program.driver.executeScript<string[]>(
      `return [...document.querySelectorAll('[data-kind="model"]')].map((li) => li.dataset.key)`,
    );
    expect(models).toEqual(expect.arrayContaining(['claude-opus-5', 'claude-sonnet-5', 'gpt-5.2', 'gemini-3-pro']));
    // The screen reader's table carries the chart's figures.
    expect(await program.driver.executeScript<number>(`return document.querySelectorAll('.insights-chart table.sr-only tr').length`)).toBeGreaterThan(1);

    const before = await program.driver.executeScript<number>(`return document.querySelectorAll('.session-button').length`);
    expect(before).toBe(4);
    await program.driver.executeScript('arguments[0].dispatchEvent(new MouseEvent("click", { bubbles: true }))', await program.find(`rect[data-day="${day}"]`));
    await program.find(`[data-list-filter="${day}"]`);
    await program.driver.wait(async () => (await program.driver.executeScript<number>(`return document.querySelectorAll('.session-button').length`)) === 3, 5_000);
    await (await program.find('[data-action="clear-list-filter"]')).click();
    await program.driver.wait(async () => (await program.driver.executeScript<number>(`return document.querySelectorAll('.session-button').length`)) === 4, 5_000);
  });

  it.skipIf(!canShoot)('looks right in both themes and languages', async () => {
    await program.driver.manage().window().setRect({ width: 1280, height: 820 });
    for (const [theme, lang] of [['light', 'en'], ['dark', 'en'], ['dark', 'zh'], ['light', 'zh']] as const) {
      const current = await program.driver.executeScript<string[]>(`return [document.documentElement.dataset.theme, document.documentElement.lang]`);
      if (current[0] !== theme) await choosePreference(program, 'theme', theme);
      if (!current[1].startsWith(lang)) await choosePreference(program, 'language', lang);
      await program.driver.wait(async () => {
        const now = await program.driver.executeScript<string[]>(`return [document.documentElement.dataset.theme, document.documentElement.lang]`);
        return now[0] === theme && now[1].startsWith(lang);
      }, 5_000);
      await program.find('[data-view="insights"] .insights-canvas canvas');
      await windowShot(program, join(outDir, `insights-${theme}-${lang}.png`));
    }
  });
});
