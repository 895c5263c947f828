// Checks the agent suite makes of each row: its source is cached as the
// page's parser makes it, found, shown with its text, and exported as the
// Markdown renderer writes it.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect } from 'vitest';
import { renderSessionMarkdown } from '../ui/export/markdown';
import type { Session } from '../ui/model/session';
import { buildSearchText } from '../ui/scan/searchText';
import type { AgentRow, CachedSummary, DrawnMessage } from './agent-table';
import { queryCache } from './fixtures-home';
import type { Program } from './harness';
import { clickSession } from './session-list';
import { setPreference } from './preferences';

// A row with the session its source gives when parsed outside the program.
export interface CheckedRow {
  row: AgentRow;
  sourceKey: string;
  session: Session;
}

const sel = (id: string) => `.session-button[data-session-id=${JSON.stringify(id)}]`;
const sqlText = (text: string) => `'${text.replaceAll("'", "''")}'`;

type CachedRow = CachedSummary & { source_key: string; session_id: string };

export function cachedSummaries(dataHome: string): CachedRow[] {
  return queryCache<CachedRow>(
    dataHome,
    'SELECT source_key, agent, session_id, title, project, started_at, updated_at, message_count, user_message_count FROM session_cache ORDER BY source_key',
  );
}

type CachedMessageRow = { message_id: string; role: string; text: string; failed: number; exit_code: number | null };

// The cache splits words for its index with U+200B; the text is otherwise the page's.
function cachedMessages(dataHome: string, sourceKey: string): CachedMessageRow[] {
  return queryCache<CachedMessageRow>(
    dataHome,
    `SELECT message_id, role, text, failed, exit_code FROM messages WHERE source_key = ${sqlText(sourceKey)} AND role <> 'title' ORDER BY message_index`,
  ).map((row) => ({ ...row, text: row.text.replaceAll('\u200b', '') }));
}

// The input and output tokens the cache keeps for a source, summed.
export function cachedUsage(dataHome: string, sourceKey: string): { input: number; output: number } {
  return queryCache<{ input: number; output: number }>(
    dataHome,
    `SELECT SUM(input_tokens) AS input, SUM(output_tokens) AS output FROM usage WHERE source_key = ${sqlText(sourceKey)}`,
  )[0];
}

export function expectCachedAsParsed(dataHome: string, checked: readonly CheckedRow[]): void {
  const summaries = cachedSummaries(dataHome);
  for (const { row, sourceKey, session } of checked) {
    const summary = summaries.find((s) => s.source_key === sourceKey);
    expect(summary, row.name).toMatchObject({
      agent: session.agent,
      session_id: session.id,
      title: session.title,
      // The cache keeps the project as parsed, or as the list matched a hashed
      // folder (the row's `cached` says which).
      project: session.project,
      started_at: session.startedAt,
      updated_at: session.updatedAt,
      message_count: session.messages.length,
      user_message_count: session.userMessageCount,
      ...row.cached,
    });
    const messages = cachedMessages(dataHome, sourceKey);
    // A message with no words (an image alone) has nothing to index.
    const indexed = session.messages
      .map((m) => ({ message_id: m.id, role: m.role, text: buildSearchText(m), failed: m.failed ? 1 : 0, exit_code: m.exitCode ?? null }))
      .filter((m) => m.text.trim() !== '');
    expect(messages, row.name).toEqual(indexed);
    for (const [id, want] of Object.entries(row.cachedMessages ?? {})) {
      expect(messages.find((m) => m.message_id === id), `${row.name} ${id}`).toMatchObject(want);
    }
  }
}

export async function openSession(program: Program, id: string): Promise<void> {
  await clickSession(program.driver, id);
  await program.find(`${sel(id)}.selected`);
}

// Tool cards and thinking draw their text only while open: the closed ones
// drawn are opened first, as a reader would, and a later look sees it.
const messageListText = (program: Program) =>
  program.driver.executeScript<string>(`
    const list = document.querySelector('.message-list');
    for (const card of list?.querySelectorAll('details:not([open])') ?? []) card.open = true;
    return list?.textContent ?? '';`);

export async function expectShown(program: Program, { row, session }: CheckedRow): Promise<void> {
  const wanted = [...(row.shows ?? []), ...(row.showsOnce ?? [])];
  await openSession(program, session.id);
  const shown =
    (await program.driver
      .wait(async () => {
        const text = await messageListText(program);
        return wanted.every((w) => text.includes(w)) ? text : false;
      }, 15_000)
      .catch(() => '')) || '';
  for (const w of wanted) expect(shown, row.name).toContain(w);
  for (const w of row.showsOnce ?? []) expect(shown.split(w).length - 1, `${row.name}: ${w}`).toBe(1);
}

// Each message's box class (its role), its time and its text, as drawn.
export async function expectDrawn(program: Program, { row, session }: CheckedRow): Promise<void> {
  const { until, messages } = row.drawn!;
  await openSession(program, session.id);
  await program.find(`#msg-${until}`, 15_000);
  for (const want of messages) {
    const drawn = await program.driver.executeScript<{ role: string; time: string; text: string } | null>(
      `const el = document.getElementById('msg-' + arguments[0]);
       if (!el) return null;
       const box = el.classList.contains('msg') ? el : el.querySelector('.msg, .tool-card');
       return { role: box.className, time: el.querySelector('.msg-time')?.textContent ?? '', text: el.textContent };`,
      want.id,
    );
    expect(drawn, `${row.name} ${want.id}`).not.toBeNull();
    await expectDrawnAs(program, drawn!, want, `${row.name} ${want.id}`);
  }
}

async function expectDrawnAs(program: Program, drawn: { role: string; time: string; text: string }, want: DrawnMessage, label: string) {
  if (want.role) expect(drawn.role, label).toContain(want.role);
  if (want.contains) expect(drawn.text, label).toContain(want.contains);
  if (want.lacks) expect(drawn.text, label).not.toContain(want.lacks);
  // The page's own date format, in the page's engine and time zone (the
  // fixtures' times are never today, so none reads as "ago").
  if (want.time) {
    const formatted = await program.driver.executeScript<string>(
      `const at = new Date(arguments[0]);
       const year = at.getFullYear() !== new Date().getFullYear() ? { year: 'numeric' } : {};
       return new Intl.DateTimeFormat(document.documentElement.lang === 'zh' ? 'zh-CN' : 'en-US',
         { ...year, month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' }).format(at);`,
      want.time,
    );
    expect(drawn.time, label).toBe(formatted);
  }
}

// The nearest group header row before the session's row (the list is one run of rows).
export async function listedUnder(program: Program, id: string): Promise<string | undefined> {
  const header = await program.driver.executeScript<string | null>(
    `const row = document.querySelector(arguments[0])?.closest('.virtual-row');
     if (!row) return null;
     const index = Number(row.dataset.index);
     const headers = [...document.querySelectorAll('.session-list .virtual-row')]
       .filter((r) => r.querySelector('.project-header') && Number(r.dataset.index) < index)
       .sort((a, b) => Number(b.dataset.index) - Number(a.dataset.index));
     return headers[0]?.textContent ?? null;`,
    sel(id),
  );
  return header?.split(' · ')[0];
}

// The chips the row shows, the overflow opened and closed again.
export async function shownChips(program: Program, count: number): Promise<string[]> {
  const more = await program.driver.executeScript<boolean>(
    `const more = document.querySelector('.chip-row .chip-more[aria-expanded="false"]'); if (more) more.click(); return !!more;`,
  );
  const chips = (await program.driver.wait(async () => {
    const agents = await program.driver.executeScript<string[]>(
      `return [...document.querySelectorAll('.chip-row .agent-chip')].map((b) => b.getAttribute('data-agent'))`,
    );
    return agents.length === count ? agents : false;
  }, 15_000)) as string[];
  if (more) await program.driver.executeScript(`document.querySelector('.chip-row .chip-more')?.click()`);
  return chips;
}

async function setIncludeToolCalls(program: Program, include: boolean): Promise<void> {
  await setPreference(program, 'include-tools', include);
}

export async function expectExported(program: Program, exportDir: string, { row, session }: CheckedRow): Promise<void> {
  const { tools, contains = [], namePrefix } = row.exported!;
  await setIncludeToolCalls(program, tools);
  const before = new Set(readdirSync(exportDir));
  await openSession(program, session.id);
  await (await program.find('[data-action="export-one"]:not([disabled])')).click();
  const want = renderSessionMarkdown(session, { includeToolCalls: tools });
  // The file appears before its last byte is written.
  const deadline = Date.now() + 30_000;
  let added: string[] = [];
  let content = '';
  while ((added.length === 0 || content !== want) && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 100));
    added = readdirSync(exportDir).filter((name) => !before.has(name));
    content = added.length === 1 ? readFileSync(join(exportDir, added[0]), 'utf8') : '';
  }
  expect(added, row.name).toHaveLength(1);
  expect(content, row.name).toBe(want);
  for (const text of contains) expect(content, row.name).toContain(text);
  if (namePrefix) expect(added[0].startsWith(namePrefix), `${row.name}: ${added[0]}`).toBe(true);
}
