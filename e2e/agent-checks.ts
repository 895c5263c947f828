// Checks the per-agent suites share: each source's session is cached as the
// page's parser makes it, shown with its text, and exported as the Markdown
// renderer writes it.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect } from 'vitest';
import { renderSessionMarkdown } from '../ui/export/markdown';
import type { Session } from '../ui/model/session';
import { buildSearchText } from '../ui/scan/searchText';
import { queryCache } from './fixtures-home';
import type { Program } from './harness';

export interface ExpectedSession {
  name: string;
  sourceKey: string;
  session: Session;
  // A text the view shows and the export holds.
  shown: string;
  exported: string;
}

const sel = (id: string) => `.session-button[data-session-id=${JSON.stringify(id)}]`;

export function expectCachedAsParsed(dataHome: string, cases: readonly ExpectedSession[]): void {
  const sessions = queryCache<{ source_key: string; agent: string; session_id: string; title: string; started_at: string; message_count: number }>(
    dataHome,
    'SELECT source_key, agent, session_id, title, started_at, message_count FROM session_cache ORDER BY source_key',
  );
  for (const c of cases) {
    expect(sessions.find((row) => row.source_key === c.sourceKey), c.name).toMatchObject({
      agent: c.session.agent,
      session_id: c.session.id,
      title: c.session.title,
      started_at: c.session.startedAt,
      message_count: c.session.messages.length,
    });
    const rows = queryCache<{ message_id: string; role: string; text: string }>(
      dataHome,
      `SELECT message_id, role, text FROM messages WHERE source_key = '${c.sourceKey.replaceAll("'", "''")}' AND role <> 'title' ORDER BY message_index`,
    );
    // The cache splits words for its index with U+200B; the text is otherwise the page's.
    expect(rows.map((row) => ({ ...row, text: row.text.replaceAll('\u200b', '') })), c.name).toEqual(
      c.session.messages.map((m) => ({ message_id: m.id, role: m.role, text: buildSearchText(m) })),
    );
  }
}

async function open(program: Program, id: string): Promise<void> {
  await program.driver.executeScript(`document.querySelector(arguments[0]).click()`, sel(id));
  await program.find(`${sel(id)}.selected`);
}

export async function expectEachShown(program: Program, cases: readonly ExpectedSession[]): Promise<void> {
  for (const c of cases) {
    await open(program, c.session.id);
    const shown = await program.driver
      .wait(async () => {
        const text = await program.driver.executeScript<string>(`return document.querySelector('.message-list')?.textContent ?? ''`);
        return text.includes(c.shown) ? text : false;
      }, 15_000)
      .catch(() => '');
    expect(shown, c.name).toContain(c.shown);
  }
}

export async function expectEachExported(program: Program, exportDir: string, cases: readonly ExpectedSession[]): Promise<void> {
  const include = await program.find('[data-action="include-tools"]');
  if (!(await include.isSelected())) await include.click();
  for (const c of cases) {
    const before = new Set(readdirSync(exportDir));
    await open(program, c.session.id);
    await (await program.find('[data-action="export-one"]:not([disabled])')).click();
    const deadline = Date.now() + 30_000;
    let added: string[] = [];
    while (added.length === 0 && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 100));
      added = readdirSync(exportDir).filter((name) => !before.has(name));
    }
    expect(added, c.name).toHaveLength(1);
    const content = readFileSync(join(exportDir, added[0]), 'utf8');
    expect(content, c.name).toBe(renderSessionMarkdown(c.session, { includeToolCalls: true }));
    expect(content, c.name).toContain(c.exported);
  }
}
