// Reading in the real window: a cold start opens the newest session and the
// next start the one left open; `?` lists the shortcuts; g / G go to the top
// and the bottom of a long conversation; the toolbar keeps to one row at
// 1,280 px with room for the title, in both languages and themes.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeTempDir, removeTempDir, startProgram, type Program } from './harness';
import { choosePreference } from './preferences';
import { windowShot } from './ui-shots';

type Line = Record<string, unknown>;
const writeLines = (path: string, lines: Line[]) => {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
};
const at = (d: number, minute = 0) => `2024-06-${String(d).padStart(2, '0')}T09:${String(minute % 60).padStart(2, '0')}:${String(Math.floor(minute / 60)).padStart(2, '0')}.000Z`;

function codex(home: string, d: number, name: string, prompt: string): string {
  const path = join(home, '.codex', 'sessions', '2024', '06', String(d).padStart(2, '0'), `rollout-2024-06-${d}-${name}.jsonl`);
  writeLines(path, [
    { timestamp: at(d), type: 'session_meta', payload: { id: name, cwd: `/home/u/${name}` } },
    { timestamp: at(d, 1), type: 'response_item', payload: { type: 'message', role: 'user', content: [{ type: 'input_text', text: prompt }] } },
    { timestamp: at(d, 2), type: 'response_item', payload: { type: 'message', role: 'assistant', content: [{ type: 'output_text', text: `Done: ${name}.` }] } },
  ]);
  return `codex:${path}`;
}

// The newest session is the long one, listed among two older ones.
function writeHome(home: string): { newest: string; older: string } {
  codex(home, 3, 'first', 'Sort the first list');
  const older = codex(home, 10, 'middle', 'Rename the middle module');
  const path = join(home, '.claude', 'projects', '-home-u-long', 'long.jsonl');
  const lines: Line[] = [];
  lines.push({ type: 'user', cwd: '/home/u/long', timestamp: at(20), message: { role: 'user', content: 'Migrate the whole billing service to the new ledger schema' } });
  for (let i = 1; i <= 80; i++) {
    lines.push({ type: 'assistant', timestamp: at(20, 2 * i), message: { role: 'assistant', content: [{ type: 'text', text: `Step ${i} of the migration.\n\n${'A longer paragraph of the reply. '.repeat(8)}` }] } });
    lines.push({ type: 'user', timestamp: at(20, 2 * i + 1), message: { role: 'user', content: `Go on with step ${i + 1}` } });
  }
  writeLines(path, lines);
  return { newest: `claude-code:${path}`, older };
}

describe('reading', () => {
  let program: Program;
  let home: string;
  let ids: { newest: string; older: string };

  beforeAll(async () => {
    home = makeTempDir('tk-reading-');
    ids = writeHome(home);
    program = await startProgram({ home });
    await program.driver.manage().window().setRect({ width: 1280, height: 820 });
    await program.find('[data-scan-status="done"]', 90_000);
  });
  afterAll(async () => {
    await program?.stop();
    removeTempDir(home);
  });

  const d = () => program.driver;
  const js = <T>(script: string, ...args: unknown[]) => d().executeScript<T>(script, ...args);
  const selected = () => js<string | null>(`return document.querySelector('.session-button.selected')?.dataset.sessionId ?? null`);
  const waitFor = async (check: () => Promise<boolean>, message: string, timeout = 15_000) =>
    d().wait(async () => (await check()) === true, timeout, message);
  const press = async (key: string) => {
    await js(`document.activeElement?.blur?.()`);
    await d().actions().sendKeys(key).perform();
  };

  it('opens the newest session at a cold start, and the one left open at the next', async () => {
    await waitFor(async () => (await selected()) === ids.newest, 'the newest session is open');
    await (await program.find(`.session-button[data-session-id=${JSON.stringify(ids.older)}]`)).click();
    await waitFor(async () => (await selected()) === ids.older, 'the older session is open');
    await program.restart();
    await program.driver.manage().window().setRect({ width: 1280, height: 820 });
    await program.find('[data-scan-status="done"]', 90_000);
    await waitFor(async () => (await selected()) === ids.older, 'the session left open is open again');
    await program.find('.conversation-header');
  });

  it('goes to the bottom and the top of a conversation with G and g', async () => {
    await (await program.find(`.session-button[data-session-id=${JSON.stringify(ids.newest)}]`)).click();
    await program.find('.message-row');
    const scroll = () => js<{ top: number; max: number }>(`const c = document.querySelector('.content'); return { top: c.scrollTop, max: c.scrollHeight - c.clientHeight }`);
    expect((await scroll()).max).toBeGreaterThan(2000);
    await press('G');
    await waitFor(async () => {
      const s = await scroll();
      return s.top > 0 && s.max - s.top < 4;
    }, 'at the bottom');
    expect(await js<string>(`return document.querySelector('.content').textContent`)).toContain('Go on with step 81');
    await press('g');
    await waitFor(async () => (await scroll()).top === 0, 'at the top');
  });

  it('lists every shortcut with ?, in both languages', async () => {
    for (const lang of ['en', 'zh'] as const) {
      await choosePreference(program, 'language', lang);
      await press('?');
      const dialog = await program.find('[data-dialog="shortcuts"]');
      const keys = await js<string[]>(`return [...document.querySelectorAll('[data-dialog="shortcuts"] [data-shortcut]')].map((r) => r.dataset.shortcut)`);
      expect(keys).toEqual(expect.arrayContaining(['j k', 'g G', '/', 'Enter', 'n N', 'Ctrl+F', 'Esc', 'c', 'e', '?']));
      expect(await dialog.getText()).toContain(lang === 'en' ? 'Keyboard shortcuts' : '键盘快捷键');
      await windowShot(program, join(process.env.TK_SHOTS ?? home, `shortcuts-${lang}.png`));
      await d().actions().sendKeys('\uE00C').perform();
      await waitFor(async () => !(await js<boolean>(`return !!document.querySelector('[data-dialog="shortcuts"]')`)), 'the help closes with Esc');
    }
  });

  it('keeps the toolbar on one row at 1,280 px with room for the title, in both themes and languages', async () => {
    await (await program.find(`.session-button[data-session-id=${JSON.stringify(ids.newest)}]`)).click();
    for (const lang of ['en', 'zh'] as const) {
      await choosePreference(program, 'language', lang);
      for (const theme of ['light', 'dark'] as const) {
        await choosePreference(program, 'theme', theme);
        const row = await js<{ tops: number[]; shown: number; title: string }>(
          `const bar = document.querySelector('.toolbar');
           const title = bar.querySelector('.toolbar-title');
           return { tops: [...bar.children].map((c) => Math.round(c.getBoundingClientRect().top + c.getBoundingClientRect().height / 2)),
                    shown: title.clientWidth, title: title.textContent };`,
        );
        await windowShot(program, join(process.env.TK_SHOTS ?? home, `reading-${lang}-${theme}.png`));
        expect(new Set(row.tops).size, `${lang} ${theme}`).toBe(1);
        expect(row.title).toContain('Migrate the whole billing service');
        // The title takes the room the actions leave, far past 20 characters.
        expect(row.shown, `${lang} ${theme}`).toBeGreaterThan(380);
      }
    }
    await (await program.find('[data-action="more-actions"]')).click();
    await program.find('[data-menu="more-actions"] [data-action="export-all"]');
    await windowShot(program, join(process.env.TK_SHOTS ?? home, 'reading-menu.png'));
  });
});
