// The scan, sync and export pipeline in the real program: a home with every
// agent's logs becomes the cache and the session list; later starts parse
// only what changed; exporting all writes the index and one document per
// session into the picked folder; the agents' files stay as they were.
import { readdirSync, readFileSync, rmSync, utimesSync } from 'node:fs';
import { join } from 'node:path';
import { By } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { renderSessionMarkdown } from '../ui/export/markdown';
import { fileStem } from '../ui/export/fileNames';
import { isBlank, toSessionSummary } from '../ui/model/rules';
import { PARSER_VERSION, type Session } from '../ui/model/session';
import { parseSession } from '../ui/parsers/index';
import type { CacheWrite, LogFile } from '../ui/state/records';
import { buildSearchText, cacheWriteFor } from '../ui/scan/searchText';
import { parseOptionsFor } from '../ui/scan/sourceStamp';
import { checksums, createHome, invokeOutside, queryCache } from './fixtures-home';
import { makeTempDir, startProgram, type Program } from './harness';
import { listedSessionIds } from './session-list';

interface SessionRow {
  source_key: string;
  session_id: string;
  agent: string;
  title: string;
  project: string;
  updated_at: string;
  message_count: number;
  user_message_count: number;
  code_block_count: number;
  source_stamp: string;
  parser_version: number;
  indexed_at: string;
}

interface StateRow {
  source_key: string;
  source_stamp: string;
  updated_at: string;
  ok: number;
}

interface Expected {
  file: LogFile;
  embedded: Session | null;
  plain: Session | null;
}

// The agents the home generator writes sessions of.
const EVERY_AGENT = 24;

describe('the pipeline in the real program', () => {
  let home: string;
  let dataHome: string;
  let exportDir: string;
  let program: Program;
  let before: Map<string, string>;
  let expected: Expected[];

  const env = () => ({ HOME: home, XDG_DATA_HOME: dataHome });

  async function waitForScan(): Promise<string> {
    const notice = await program.find('[data-scan-status="done"]', 90_000);
    return notice.getText();
  }

  async function listedIds(): Promise<string[]> {
    return listedSessionIds(program.driver);
  }

  // The list follows the scan's notice by a render (it draws a deferred
  // value): the ids once they are the wanted ones, or as they are at the end.
  async function listedIdsOnceEqual(wanted: readonly string[]): Promise<string[]> {
    const target = JSON.stringify([...wanted].sort());
    let last: string[] = [];
    await program.driver
      .wait(async () => {
        last = (await listedIds()).sort();
        return JSON.stringify(last) === target;
      }, 15_000)
      .catch(() => undefined);
    return last;
  }

  beforeAll(async () => {
    home = makeTempDir('tk-pipe-home-');
    dataHome = makeTempDir('tk-pipe-data-');
    exportDir = join(makeTempDir('tk-pipe-out-'), 'exports');
    createHome(home);
    before = checksums(home, join(home, '.cache'));
    // What the page must make of every listed source, parsed here in Node.
    const listed = invokeOutside<LogFile[]>(env(), 'list_log_files');
    expected = listed.map((file) => {
      const text = invokeOutside<string>(env(), 'read_log_file', { path: file.path });
      const agent = file.agent as Session['agent'];
      return {
        file,
        embedded: parseSession(agent, text, file.path, parseOptionsFor(file.stamp, { media: 'embedded' })).session,
        plain: parseSession(agent, text, file.path, parseOptionsFor(file.stamp, { media: 'none' })).session,
      };
    });
    program = await startProgram({ home, dataHome, env: { THREADKEEP_TEST_PICK_FOLDER: exportDir } });
  });

  afterAll(async () => {
    await program?.stop();
    for (const dir of [home, dataHome, join(exportDir, '..')]) if (dir) rmSync(dir, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
  });

  it('fills the cache and the list on the first scan', async () => {
    const text = await waitForScan();
    const sessions = expected.filter((e) => e.plain !== null).map((e) => e.plain!);
    expect(new Set(sessions.map((s) => s.agent)).size).toBe(EVERY_AGENT);
    expect(text).toContain(`Found ${sessions.length} session`);
    expect(text).toContain(`in ${expected.length} file`);

    const rows = queryCache<SessionRow>(dataHome, 'SELECT * FROM session_cache ORDER BY session_id');
    expect(rows.map((r) => r.session_id)).toEqual(sessions.map((s) => s.id).sort());
    for (const session of sessions) {
      const row = rows.find((r) => r.session_id === session.id)!;
      const file = expected.find((e) => e.plain === session)!.file;
      expect(row).toMatchObject({
        source_key: file.path,
        agent: session.agent,
        title: session.title,
        project: session.project,
        updated_at: session.updatedAt,
        message_count: session.messageCount,
        user_message_count: session.userMessageCount,
        code_block_count: session.messages.reduce((n, m) => n + m.codeBlocks.length, 0),
        source_stamp: file.stamp,
        parser_version: PARSER_VERSION,
      });
      const messages = queryCache<{ message_id: string; message_index: number; role: string }>(
        dataHome,
        `SELECT message_id, message_index, role FROM messages WHERE session_id = '${session.id.replace(/'/g, "''")}' ORDER BY message_index`,
      );
      // Messages with nothing to search for get no row.
      expect(messages).toEqual([
        { message_id: '', message_index: -1, role: 'title' },
        ...session.messages
          .map((m, i) => ({ message_id: m.id, message_index: i, role: m.role, blank: isBlank(buildSearchText(m)) }))
          .filter((m) => !m.blank)
          .map(({ blank: _, ...m }) => m),
      ]);
    }
    // Every listed source is recorded, sessions or not.
    const states = queryCache<StateRow>(dataHome, 'SELECT * FROM source_state');
    expect(states.map((s) => s.source_key).sort()).toEqual(expected.map((e) => e.file.path).sort());

    expect(await listedIdsOnceEqual(sessions.map((s) => s.id))).toEqual(sessions.map((s) => s.id).sort());
  });

  it('leaves the cache that incremental writes of the same home leave, row for row and search for search', async () => {
    // The same sources written the plain way, in listing order, batches of 25.
    const incremental = makeTempDir('tk-pipe-incremental-');
    const plainEnv = { HOME: home, XDG_DATA_HOME: incremental };
    try {
      const writes: CacheWrite[] = expected.map(({ file, plain }) => {
        const text = invokeOutside<string>(env(), 'read_log_file', { path: file.path });
        const result = parseSession(file.agent as Session['agent'], text, file.path, parseOptionsFor(file.stamp));
        const summary = plain ? toSessionSummary(plain, file.path, file.stamp, PARSER_VERSION) : null;
        return cacheWriteFor(file.path, file.stamp, result.skippedLines, plain, summary);
      });
      for (let i = 0; i < writes.length; i += 25) invokeOutside(plainEnv, 'cache_sessions', { writes: writes.slice(i, i + 25) });

      // Rowids follow the order the sources finished in, so rows are compared by their keys.
      const messages = 'SELECT source_key, session_id, message_id, message_index, role, text FROM messages ORDER BY source_key, message_index';
      const sessions =
        'SELECT source_key, session_id, agent, title, project, cwd, started_at, updated_at, message_count, user_message_count, ' +
        'code_block_count, file_path, source_stamp, parser_version FROM session_cache ORDER BY source_key';
      const states = 'SELECT source_key, source_stamp, parser_version, ok, skipped_lines FROM source_state ORDER BY source_key';
      for (const sql of [messages, sessions, states]) expect(queryCache(dataHome, sql)).toEqual(queryCache(incremental, sql));
      expect(queryCache(dataHome, 'SELECT * FROM index_backlog')).toEqual([]);

      // Equal scores are ordered by rowid, which follows the order of writes:
      // hits above the last score must agree exactly, and as many must tie at it.
      const words = ['the', 'error', 'function', 'README', 'test', 'parse', 'config', 'file', '会话'];
      const answers = (where: Record<string, string>) =>
        words.map((query) => {
          const hits = invokeOutside<{ sessionId: string; messageId: string; score: number; snippet: string }[]>(where, 'search_messages', {
            query,
            limit: 500,
          });
          const last = hits.length > 0 ? hits[hits.length - 1].score : 0;
          return {
            above: hits.filter((hit) => hit.score !== last).map((hit) => `${hit.sessionId}|${hit.messageId}|${hit.score}|${hit.snippet}`).sort(),
            atLast: hits.filter((hit) => hit.score === last).length,
          };
        });
      const found = answers(env());
      expect(found.some((answer) => answer.above.length > 0)).toBe(true);
      expect(found).toEqual(answers(plainEnv));
    } finally {
      rmSync(incremental, { recursive: true, force: true });
    }
  });

  it('parses nothing at the next start and shows the same list', async () => {
    const states = queryCache<StateRow>(dataHome, 'SELECT * FROM source_state ORDER BY source_key');
    const ids = (await listedIds()).sort();
    await program.restart();
    await waitForScan();
    expect(await listedIdsOnceEqual(ids)).toEqual(ids);
    expect(queryCache<StateRow>(dataHome, 'SELECT * FROM source_state ORDER BY source_key')).toEqual(states);
  });

  it('parses again only the file that was touched', async () => {
    const touched = expected.find((e) => e.file.agent === 'claude-code' && e.plain !== null)!.file.path;
    const states = queryCache<StateRow>(dataHome, 'SELECT * FROM source_state ORDER BY source_key');
    const later = new Date(Date.now() + 120_000);
    utimesSync(touched, later, later);
    await program.restart();
    await waitForScan();
    const after = queryCache<StateRow>(dataHome, 'SELECT * FROM source_state ORDER BY source_key');
    const changed = after.filter((row, i) => row.updated_at !== states[i].updated_at).map((row) => row.source_key);
    expect(changed).toEqual([touched]);
    expect(after.find((row) => row.source_key === touched)!.source_stamp).not.toBe(
      states.find((row) => row.source_key === touched)!.source_stamp,
    );
  });

  it('answers the folder picker from the test hook', async () => {
    expect(await program.service('pick_folder', { title: 'Choose an export folder' })).toEqual({ ok: true, value: exportDir });
  });

  it('exports every session and the index into the picked folder', async () => {
    const sessions = expected.filter((e) => e.plain !== null);
    await (await program.find('[data-action="more-actions"]')).click();
    await (await program.find('[data-action="export-all"]:not([disabled])')).click();
    const deadline = Date.now() + 60_000;
    let names: string[] = [];
    while (Date.now() < deadline) {
      try {
        // Images are written beside the documents.
        names = readdirSync(exportDir).filter((n) => n.endsWith('.md'));
      } catch {
        names = [];
      }
      const idle = await program.driver.findElements(By.css('[data-action="export-one"]:not([disabled])'));
      if (names.length === sessions.length + 1 && idle.length > 0) break;
      await new Promise((r) => setTimeout(r, 200));
    }
    expect(names).toContain('index.md');
    expect(names).toHaveLength(sessions.length + 1);

    const result = await program.find('[data-notice="export-result"]', 10_000);
    expect(await result.getText()).toContain(`Exported ${sessions.length} sessions and index.md to ${exportDir}`);

    const index = readFileSync(join(exportDir, 'index.md'), 'utf8');
    expect(index.startsWith(`# Threadkeep — Index\n\nExported ${sessions.length} session(s).\n`)).toBe(true);
    for (const name of names.filter((n) => n !== 'index.md')) {
      expect(index).toContain(`](${name}) — `);
      const content = readFileSync(join(exportDir, name), 'utf8');
      const source = /- \*\*Source file:\*\* `([^`]*)`/.exec(content)?.[1];
      const match = sessions.find((e) => e.file.path === source);
      expect(match, name).toBeDefined();
      // Exports read each session with its images.
      const renders = [match!.plain!, match!.embedded!].map((s) => renderSessionMarkdown(s, { includeToolCalls: false }, fileStem(name)));
      expect(renders).toContain(content);
    }
  });

  it('exports the selected session alone, as it is remembered', async () => {
    for (const name of readdirSync(exportDir)) rmSync(join(exportDir, name));
    await (await program.find('[data-action="export-one"]:not([disabled])')).click();
    const deadline = Date.now() + 30_000;
    const documents = () => readdirSync(exportDir).filter((n) => n.endsWith('.md'));
    while (documents().length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    const names = documents();
    expect(names).toHaveLength(1);
    const content = readFileSync(join(exportDir, names[0]), 'utf8');
    const source = /- \*\*Source file:\*\* `([^`]*)`/.exec(content)?.[1];
    const match = expected.find((e) => e.file.path === source && e.embedded !== null);
    expect(match).toBeDefined();
    // Opened for display, so it carries its images, if any.
    expect(content).toBe(renderSessionMarkdown(match!.embedded!, { includeToolCalls: false }, fileStem(names[0])));
  });

  it('left every file of the agents as it was', () => {
    // GTK keeps its own settings below .cache; everything else is the agents'.
    expect(checksums(home, join(home, '.cache'))).toEqual(before);
  });
});

describe('a cancelled folder choice', () => {
  let program: Program;
  let home: string;

  beforeAll(async () => {
    home = makeTempDir('tk-pipe-cancel-');
    createHome(home, 12);
    // An empty answer stands for the user closing the dialog.
    program = await startProgram({ home, dataHome: join(home, '.data'), env: { THREADKEEP_TEST_PICK_FOLDER: '' } });
  });

  afterAll(async () => {
    await program?.stop();
    if (home) rmSync(home, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
  });

  it('answers nothing and the export ends quietly', async () => {
    expect(await program.service('pick_folder', { title: 'x' })).toEqual({ ok: true, value: null });
    await program.find('[data-scan-status="done"]', 60_000);
    await (await program.find('[data-action="more-actions"]')).click();
    await (await program.find('[data-action="export-all"]:not([disabled])')).click();
    // The guard is released at once, and no notice but the scan's is shown.
    await (await program.find('[data-action="more-actions"]')).click();
    await program.find('[data-action="export-all"]:not([disabled])');
    const notices = await program.driver.findElements(By.css('[data-notice="export-result"], [data-notice="export-error"]'));
    expect(notices).toHaveLength(0);
  });
});
