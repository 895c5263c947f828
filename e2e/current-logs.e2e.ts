// Claude Code and Codex logs in the shapes their current versions write, in
// the real program: a session named by the user and holding slash commands, a
// rollout with tool outputs and replies recorded twice, and a session whose
// records carry no timestamp at all. Each is listed, parsed in the page,
// cached, searchable, shown and exported as the parsers make it.
import { mkdirSync, readdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { renderSessionMarkdown } from '../ui/export/markdown';
import { parseSession } from '../ui/parsers/index';
import type { LogFile } from '../ui/state/records';
import { parseOptionsFor } from '../ui/scan/sourceStamp';
import { invokeOutside, queryCache } from './fixtures-home';
import { makeTempDir, startProgram, type Program } from './harness';
import { clickSession } from './session-list';

const fixture = (name: string) => readFileSync(new URL(`../ui/parsers/fixtures/${name}`, import.meta.url), 'utf8');
const sel = (id: string) => `.session-button[data-session-id=${JSON.stringify(id)}]`;
// 2025-06-01T12:30:00Z, the undated session's file time.
const FILE_TIME = new Date(Date.UTC(2025, 5, 1, 12, 30, 0));

interface Hit {
  sessionId: string;
  messageId: string;
}

describe('current Claude Code and Codex logs in the real program', () => {
  let home: string;
  let dataHome: string;
  let exportDir: string;
  let program: Program;
  const paths = { named: '', rollout: '', undated: '' };
  const id = (agent: string, path: string) => `${agent}:${path}`;

  beforeAll(async () => {
    home = makeTempDir('tk-current-home-');
    dataHome = makeTempDir('tk-current-data-');
    exportDir = makeTempDir('tk-current-out-');
    const project = join(home, '.claude', 'projects', '-home-ana-src-ledger');
    const day = join(home, '.codex', 'sessions', '2026', '01', '12');
    mkdirSync(project, { recursive: true });
    mkdirSync(day, { recursive: true });
    paths.named = join(project, '7d0c4e2a-1111-4b2c-9d3e-5f6a7b8c9d0e.jsonl');
    paths.undated = join(project, '0f1e2d3c-2222-4a5b-8c7d-6e5f4a3b2c1d.jsonl');
    paths.rollout = join(day, 'rollout-2026-01-12T09-00-00-current.jsonl');
    writeFileSync(paths.named, fixture('claude-code/slash-commands.jsonl'));
    writeFileSync(paths.rollout, fixture('codex/rollout-2026-01-12T09-00-00-current.jsonl'));
    writeFileSync(
      paths.undated,
      [
        { type: 'user', cwd: '/home/ana/src/ledger', message: { role: 'user', content: 'Sketch the monthly report layout' } },
        { type: 'assistant', message: { role: 'assistant', content: [{ type: 'text', text: 'Three sections: totals, categories, trends.' }] } },
      ]
        .map((record) => JSON.stringify(record))
        .join('\n') + '\n',
    );
    utimesSync(paths.undated, FILE_TIME, FILE_TIME);
    program = await startProgram({ home, dataHome, env: { THREADKEEP_TEST_PICK_FOLDER: exportDir } });
    await program.find('[data-scan-status="done"]', 60_000);
  });

  afterAll(async () => {
    await program?.stop();
    for (const dir of [home, dataHome, exportDir]) if (dir) rmSync(dir, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
  });

  it('caches each session as the page parsed it', () => {
    const rows = queryCache<{ source_key: string; title: string; started_at: string; updated_at: string; message_count: number; user_message_count: number }>(
      dataHome,
      'SELECT source_key, title, started_at, updated_at, message_count, user_message_count FROM session_cache ORDER BY source_key',
    );
    const byPath = new Map(rows.map((row) => [row.source_key, row]));
    expect(byPath.get(paths.named)).toMatchObject({ title: 'Ledger import bug', message_count: 6 });
    expect(byPath.get(paths.rollout)).toMatchObject({
      title: 'Rename the config loader and run the tests',
      message_count: 16,
      user_message_count: 3,
    });
    expect(byPath.get(paths.undated)).toMatchObject({
      title: 'Sketch the monthly report layout',
      started_at: '2025-06-01T12:30:00.000Z',
      updated_at: '2025-06-01T12:30:00.000Z',
    });
  });

  it('finds tool outputs, and a reply recorded twice only once', async () => {
    const search = async (query: string) => {
      const outcome = await program.invoke<Hit[]>('search_messages', { query });
      expect(outcome.ok).toBe(true);
      return (outcome.value ?? []).filter((hit) => hit.sessionId === id('codex', paths.rollout)).map((hit) => hit.messageId);
    };
    expect(await search('passing')).toEqual(['codex-7']);
    // Search matches prefixes: "Renamed" is in the reply alone, not in "Rename".
    expect(await search('Renamed')).toEqual(['codex-10']);
    expect(await search('Updated')).toEqual(['codex-5']);
  });

  it('shows the rollout with its outputs and each reply once', async () => {
    await clickSession(program.driver, id('codex', paths.rollout));
    await program.find(`${sel(id('codex', paths.rollout))}.selected`);
    await program.driver.wait(
      async () => (await program.driver.executeScript<string>(`return document.querySelector('.message-list')?.textContent ?? ''`)).includes('late output'),
      15_000,
    );
    const text = await program.driver.executeScript<string>(`return document.querySelector('.message-list').textContent`);
    expect(text.split('all 12 tests pass').length - 1).toBe(1);
    expect(text).toContain('Success. Updated the following files');
  });

  it('exports the undated session with its file time, opened from the cached list', async () => {
    // At the next start nothing is parsed: the summary comes from the cache.
    await program.restart();
    await program.find('[data-scan-status="done"]', 60_000);
    await clickSession(program.driver, id('claude-code', paths.undated));
    await program.find(`${sel(id('claude-code', paths.undated))}.selected`);
    await (await program.find('[data-action="export-one"]:not([disabled])')).click();
    const deadline = Date.now() + 30_000;
    while (readdirSync(exportDir).length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    const names = readdirSync(exportDir);
    expect(names).toHaveLength(1);
    expect(names[0].startsWith('2025-06-01-claude-code-')).toBe(true);

    const env = { HOME: home, XDG_DATA_HOME: dataHome };
    const file = invokeOutside<LogFile[]>(env, 'list_log_files').find((f) => f.path === paths.undated)!;
    const session = parseSession('claude-code', readFileSync(paths.undated, 'utf8'), file.path, parseOptionsFor(file.stamp, { media: 'embedded' })).session!;
    const content = readFileSync(join(exportDir, names[0]), 'utf8');
    expect(content).toBe(renderSessionMarkdown(session, { includeToolCalls: false }));
    expect(content).toContain('- **Started:** 2025-06-01T12:30:00.000Z');
  });
});
