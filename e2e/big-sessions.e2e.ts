// Heavy sessions in the real window: a long session of large tool outputs
// opens with its rows drawn and its closed tool cards empty, and scrolls to
// its last reply; a 10 MB tool output opens folded, shows all its lines in a
// view that draws only the rows on screen, without escape codes, and scrolls
// to its last line; its copy button copies.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeTempDir, removeTempDir, startProgram, type Program } from './harness';

interface Generated {
  tools: { id: string };
  single: { id: string; path: string };
  turns: number;
}

// The big output as the log holds it.
function bigOutput(path: string): string {
  for (const line of readFileSync(path, 'utf8').split('\n')) {
    if (!line.includes('tool_result') || line.length < 1_000_000) continue;
    const record = JSON.parse(line) as { message: { content: { content: string }[] } };
    return record.message.content[0].content;
  }
  throw new Error('no big output in the generated session');
}

describe('heavy sessions', () => {
  let program: Program;
  let home: string;
  let generated: Generated;

  beforeAll(async () => {
    home = makeTempDir('tk-big-');
    const out = execFileSync('python3', [resolve('bench/gen_big_sessions.py'), home, '--tools-mb', '12', '--single-mb', '10'], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    generated = JSON.parse(out.toString()) as Generated;
    program = await startProgram({ home });
    await program.find('[data-scan-status="done"]', 120_000);
  }, 180_000);
  afterAll(async () => {
    await program?.stop();
    removeTempDir(home);
  });

  const js = <T>(script: string, ...args: unknown[]) => program.driver.executeScript<T>(script, ...args);
  const until = async <T>(script: string, ok: (value: T) => boolean, timeout = 60_000): Promise<T> => {
    let value: T;
    await program.driver.wait(async () => ok((value = await js<T>(script))), timeout);
    return value!;
  };
  // Clicks the session's row and waits for its conversation to be drawn.
  const open = async (id: string) => {
    const title = await js<string>(
      `const button = document.querySelector('[data-session-id=' + JSON.stringify(arguments[0]) + ']'); button.click(); return button.querySelector('.session-title').textContent;`,
      id,
    );
    await until<boolean>(
      `return document.querySelector('.toolbar-title')?.textContent === ${JSON.stringify(title)} && document.querySelector('.message-list .msg') !== null`,
      Boolean,
    );
  };

  it('opens a long session of large outputs with rows drawn and closed cards empty, and scrolls to its end', async () => {
    await open(generated.tools.id);
    const shape = await js<{ drawn: number; visible: number; outputs: number; cards: number; heading: string | null }>(`
      const list = document.querySelector('.message-list');
      return { drawn: Number(list.dataset.drawn), visible: Number(list.dataset.visible),
               outputs: list.querySelectorAll('.tool-output-text').length,
               cards: list.querySelectorAll('details.tool-result').length,
               heading: list.querySelector('.msg-body h2')?.textContent ?? null };`);
    expect(shape.visible).toBeGreaterThan(generated.turns * 3);
    expect(shape.drawn).toBeGreaterThan(3);
    expect(shape.drawn).toBeLessThan(60);
    expect(shape.cards).toBeGreaterThan(0);
    expect(shape.outputs).toBe(0);
    expect(shape.heading).toBe('Step 1');
    const last = `Step ${generated.turns}`;
    await until<boolean>(
      `const pane = document.querySelector('.content'); pane.scrollTop = pane.scrollHeight;
       return [...document.querySelectorAll('.message-list .msg-body h2')].some((h) => h.textContent === arguments[0]);`.replace('arguments[0]', JSON.stringify(last)),
      Boolean,
    );
  });

  it('opens a 10 MB output folded, shows all its lines without escape codes, and scrolls to its last line', async () => {
    const text = bigOutput(generated.single.path);
    const lines = text.split('\n');
    // eslint-disable-next-line no-control-regex
    const plain = (s: string) => s.replace(/\u001b\[[0-9;]*m/g, '');
    await open(generated.single.id);
    // The output's card is the last one of its tool.
    await js(`[...document.querySelectorAll('details.tool-result')].filter((d) => d.textContent.includes('BuildLog')).pop().querySelector('summary').click()`);
    const label = await until<string | null>(`return document.querySelector('details.tool-result[open] [data-action="show-all-lines"]')?.textContent ?? null`, (v) => v !== null);
    expect(label).toBe(`Show all ${lines.length.toLocaleString('en')} lines`);
    // A real click, so the engine lets the page copy.
    await program.find('details.tool-result[open] [data-action="copy-output"]').then((button) => button.click());
    await until<string>(`return document.querySelector('details.tool-result[open] [data-action="copy-output"]').textContent`, (v) => v !== 'Copy');
    expect(await js<string>(`return document.querySelector('details.tool-result[open] [data-action="copy-output"]').textContent`)).toBe('Copied');
    await js(`document.querySelector('details.tool-result[open] [data-action="show-all-lines"]').click()`);
    const first = await until<{ rows: number; drawn: string[] }>(
      `const view = document.querySelector('.output-view');
       return view ? { rows: Number(view.dataset.rows), drawn: [...view.querySelectorAll('.output-row')].map((r) => r.textContent) } : null;`,
      (v) => v !== null,
    );
    expect(first.rows).toBe(lines.length);
    expect(first.drawn[0]).toBe(plain(lines[0]));
    expect(first.drawn.length).toBeLessThan(200);
    expect(first.drawn.some((row) => row.includes('\u001b') || row.includes('[0m'))).toBe(false);
    const lastLine = plain(lines[lines.length - 1]);
    const drawnAtEnd = await until<string[]>(
      `const view = document.querySelector('.output-view'); view.scrollTop = view.scrollHeight;
       return [...view.querySelectorAll('.output-row')].map((r) => r.textContent);`,
      (rows) => rows.includes(lastLine),
    );
    expect(drawnAtEnd.length).toBeLessThan(200);
  });
});
