// Cursor, Kimi Code, Gemini CLI, OpenClaw, Antigravity and Copilot CLI logs in
// the shapes their current versions write, in the real program: each sits
// where discovery looks for it, and each is listed once, parsed in the page,
// cached with the tool outputs and thinking its parser keeps, searchable by
// them, shown and exported. Antigravity's conversation folder holds both of
// its transcripts, and Copilot's event log shares its session with the
// session store, which holds one more session of its own.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, rmSync, utimesSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { renderSessionMarkdown } from '../ui/export/markdown';
import type { Session } from '../ui/model/session';
import { parseSession } from '../ui/parsers/index';
import type { LogFile } from '../ui/state/records';
import { buildSearchText } from '../ui/scan/searchText';
import { parseOptionsFor } from '../ui/scan/sourceStamp';
import { invokeOutside, queryCache } from './fixtures-home';
import { makeTempDir, startProgram, type Program } from './harness';
import { clickSession } from './session-list';

const fixture = (name: string) => readFileSync(new URL(`../ui/parsers/fixtures/${name}`, import.meta.url), 'utf8');
const sel = (id: string) => `.session-button[data-session-id=${JSON.stringify(id)}]`;

const COPILOT_ID = '5b7c1d2e-0000-4a1b-9c2d-3e4f5a6b7c8d';
const COPILOT_STORE_ONLY_ID = '9e8d7c6b-1111-4a2b-8c3d-4e5f6a7b8c9d';
const CONVERSATION = '3c2b1a09-8f7e-4d6c-9b5a-1f2e3d4c5b6a';
// The Cursor transcript carries no timestamp: it is dated by its file.
const CURSOR_FILE_TIME = new Date(Date.UTC(2026, 0, 20, 16, 45, 0));

interface Hit {
  sessionId: string;
  messageId: string;
}

interface Case {
  agent: string;
  relative: string;
  content: string;
  // A word only the mend keeps, and the one message it is in.
  query: string;
  messageId: string;
  // A text of the mend as the view shows it, and one as the export has it
  // (thinking is never exported).
  shown: string;
  exported: string;
}

const CASES: Case[] = [
  {
    agent: 'cursor',
    relative: '.cursor/projects/home-ana-release/agent-transcripts/7a1b2c3d.jsonl',
    content: fixture('cursor/blocks.jsonl'),
    query: 'expired',
    messageId: 'cursor-3',
    shown: 'error: token expired',
    exported: 'error: token expired',
  },
  {
    agent: 'kimi',
    relative: '.kimi-code/sessions/4f3e2d1c/s-recipes/agents/main/wire.jsonl',
    content: fixture('kimi/think-parts.jsonl'),
    query: 'over',
    messageId: 'kimi-1',
    shown: 'A glob over recipes/ will do.',
    exported: '120 recipes/soup.md',
  },
  {
    agent: 'gemini',
    relative: '.gemini/tmp/abc123/chats/session-2026-02-01T12-00-g-thoughts.jsonl',
    content: fixture('gemini/thoughts-results.jsonl'),
    query: 'failed',
    messageId: 'gemini-2',
    shown: '1 failed',
    exported: '1 failed',
  },
  {
    agent: 'openclaw',
    relative: '.openclaw/agents/main/sessions/oc-2.jsonl',
    content: fixture('openclaw/tool-calls.jsonl'),
    query: 'notes',
    messageId: 'openclaw-6',
    shown: 'edit_file',
    exported: 'built 12 pages',
  },
  {
    agent: 'antigravity',
    relative: `.gemini/antigravity/brain/${CONVERSATION}/.system_generated/logs/transcript_full.jsonl`,
    content: fixture('antigravity/steps.jsonl'),
    query: 'groceries',
    messageId: 'antigravity-4',
    shown: '1: groceries',
    exported: '1: groceries',
  },
  {
    agent: 'copilot',
    relative: `.copilot/session-state/${COPILOT_ID}/events.jsonl`,
    content: fixture(`copilot/session-state/${COPILOT_ID}/events.jsonl`),
    query: 'passed',
    messageId: 'copilot-7',
    shown: '12 passed',
    exported: '12 passed',
  },
];

// The session store, in the schema Copilot CLI writes: the session that also
// has an event log (with a word of its own) and one that is only here.
function writeCopilotStore(path: string): void {
  const script = `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.executescript(
    "CREATE TABLE sessions (id TEXT PRIMARY KEY, cwd TEXT, repository TEXT, branch TEXT, summary TEXT,"
    " created_at TEXT, updated_at TEXT);"
    "CREATE TABLE turns (id INTEGER PRIMARY KEY, session_id TEXT NOT NULL, turn_index INTEGER NOT NULL,"
    " user_message TEXT, assistant_response TEXT, timestamp TEXT);")
db.execute("INSERT INTO sessions VALUES (?, '/home/sam/invoice-tool', 'sam/invoice-tool', 'main', 'Rounding',"
           " '2026-04-02T08:30:00Z', '2026-04-02T08:31:00Z')", (sys.argv[2],))
db.execute("INSERT INTO turns (session_id, turn_index, user_message, assistant_response, timestamp)"
           " VALUES (?, 0, 'Why do totals round wrong? storeonlyword', 'Round once.', '2026-04-02T08:30:05Z')", (sys.argv[2],))
db.execute("INSERT INTO sessions VALUES (?, '/home/sam/dotfiles', NULL, NULL, 'Fish greeting',"
           " '2026-03-01T10:00:00Z', '2026-03-01T10:05:00Z')", (sys.argv[3],))
db.execute("INSERT INTO turns (session_id, turn_index, user_message, assistant_response, timestamp)"
           " VALUES (?, 0, 'How do I silence the fish greeting?', 'Run set -U fish_greeting once.', '2026-03-01T10:01:00Z')",
           (sys.argv[3],))
db.commit()
db.close()
`;
  execFileSync('python3', ['-c', script, path, COPILOT_ID, COPILOT_STORE_ONLY_ID]);
}

describe('current Cursor, Kimi Code, Gemini CLI, OpenClaw, Antigravity and Copilot CLI logs in the real program', () => {
  let home: string;
  let dataHome: string;
  let exportDir: string;
  let program: Program;
  const pathOf = (c: Case) => join(home, c.relative);
  const shortTranscript = () => join(home, `.gemini/antigravity/brain/${CONVERSATION}/.system_generated/logs/transcript.jsonl`);
  const env = () => ({ HOME: home, XDG_DATA_HOME: dataHome });

  // The session each source gives when parsed outside the program, with the
  // options the program derives from its listing.
  const expected = new Map<string, Session>();
  const expectedSession = (c: Case): Session => expected.get(c.agent)!;

  beforeAll(async () => {
    home = makeTempDir('tk-agents-home-');
    dataHome = makeTempDir('tk-agents-data-');
    exportDir = makeTempDir('tk-agents-out-');
    for (const c of CASES) {
      mkdirSync(dirname(pathOf(c)), { recursive: true });
      writeFileSync(pathOf(c), c.content);
    }
    // The shorter transcript beside the full one: its first steps only.
    writeFileSync(shortTranscript(), fixture('antigravity/steps.jsonl').split('\n').slice(0, 3).join('\n') + '\n');
    utimesSync(pathOf(CASES[0]), CURSOR_FILE_TIME, CURSOR_FILE_TIME);
    writeCopilotStore(join(home, '.copilot', 'session-store.db'));

    const files = invokeOutside<LogFile[]>(env(), 'list_log_files');
    for (const c of CASES) {
      const file = files.find((f) => f.path === pathOf(c));
      if (!file) continue; // the listing test says which is missing
      const parsed = parseSession(c.agent, c.content, file.path, parseOptionsFor(file.stamp, { media: 'embedded' }));
      if (parsed.session) expected.set(c.agent, parsed.session);
    }

    program = await startProgram({ home, dataHome, env: { THREADKEEP_TEST_PICK_FOLDER: exportDir } });
    await program.find('[data-scan-status="done"]', 60_000);
  });

  afterAll(async () => {
    await program?.stop();
    for (const dir of [home, dataHome, exportDir]) if (dir) rmSync(dir, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
  });

  it('lists each source once: the fuller Antigravity transcript, and a Copilot session from its event log', async () => {
    const outcome = await program.invoke<LogFile[]>('list_log_files');
    expect(outcome.ok).toBe(true);
    const paths = (outcome.value ?? []).map((file) => file.path);
    for (const c of CASES) expect(paths.filter((path) => path === pathOf(c)), c.agent).toHaveLength(1);
    expect(paths).not.toContain(shortTranscript());
    expect(paths).not.toContain(`copilot://${COPILOT_ID}`);
    expect(paths.filter((path) => path === `copilot://${COPILOT_STORE_ONLY_ID}`)).toHaveLength(1);
    expect(paths).toHaveLength(CASES.length + 1);
  });

  it('caches each session with the messages its parser makes', () => {
    const sessions = queryCache<{ source_key: string; agent: string; session_id: string; started_at: string; message_count: number }>(
      dataHome,
      'SELECT source_key, agent, session_id, started_at, message_count FROM session_cache ORDER BY source_key',
    );
    expect(sessions.map((row) => row.source_key).sort()).toEqual(
      [...CASES.map(pathOf), `copilot://${COPILOT_STORE_ONLY_ID}`].sort(),
    );
    expect(sessions.find((row) => row.source_key === `copilot://${COPILOT_STORE_ONLY_ID}`)).toMatchObject({ agent: 'copilot', message_count: 2 });

    for (const c of CASES) {
      const session = expectedSession(c);
      expect(session, c.agent).toBeDefined();
      expect(sessions.find((row) => row.source_key === pathOf(c)), c.agent).toMatchObject({
        agent: c.agent,
        session_id: session.id,
        started_at: session.startedAt,
        message_count: session.messages.length,
      });
      const rows = queryCache<{ message_id: string; role: string; text: string }>(
        dataHome,
        `SELECT message_id, role, text FROM messages WHERE source_key = '${pathOf(c).replaceAll("'", "''")}' AND role <> 'title' ORDER BY message_index`,
      );
      // The cache splits words for its index with U+200B; the text is otherwise the page's.
      expect(rows.map((row) => ({ ...row, text: row.text.replaceAll('\u200b', '') })), c.agent).toEqual(
        session.messages.map((m) => ({ message_id: m.id, role: m.role, text: buildSearchText(m) })),
      );
    }

    // What each mend makes, as cached.
    const cached = (c: Case) =>
      new Map(
        queryCache<{ message_id: string; role: string; text: string }>(
          dataHome,
          `SELECT message_id, role, text FROM messages WHERE source_key = '${pathOf(c).replaceAll("'", "''")}'`,
        ).map((row) => [row.message_id, { ...row, text: row.text.replaceAll('\u200b', '') }]),
      );
    const [cursor, kimi, gemini, openclaw, antigravity, copilot] = CASES.map(cached);
    // An undated transcript is dated by its file, not by 1970.
    expect(expectedSession(CASES[0]).startedAt).toBe(CURSOR_FILE_TIME.toISOString());
    expect(cursor.get('cursor-1')).toMatchObject({ role: 'tool', text: expect.stringContaining('gh run view --log') });
    expect(cursor.get('cursor-2')).toMatchObject({ role: 'assistant', text: 'Checking the job log.\nLook at the job log.' });
    expect(cursor.get('cursor-3')).toMatchObject({ role: 'tool', text: expect.stringContaining('error: token expired') });
    expect(kimi.get('kimi-1')).toMatchObject({ role: 'assistant', text: 'A glob over recipes/ will do.' });
    expect(kimi.get('kimi-7')).toMatchObject({ role: 'tool', text: '120 recipes/soup.md\nBash' });
    expect(gemini.get('gemini-1')?.text).toContain('The date test lives in tests/date.test.ts.');
    expect(gemini.get('gemini-2')).toMatchObject({ role: 'tool', text: expect.stringMatching(/^1 failed\n/) });
    expect(openclaw.get('openclaw-1')).toMatchObject({ role: 'tool', text: expect.stringContaining('make site') });
    expect(openclaw.get('openclaw-4')).toMatchObject({ role: 'tool', text: 'built 12 pages\nrun_terminal' });
    expect(antigravity.get('antigravity-0')).toMatchObject({ role: 'user', text: 'Summarise the notes folder.' });
    expect(antigravity.get('antigravity-4')?.text).toContain('1: groceries');
    expect(copilot.get('copilot-4')).toMatchObject({ role: 'tool', text: expect.stringContaining('return sum.toFixed(2)') });
    expect(copilot.get('copilot-6')?.text).toContain('round the sum once instead');
  });

  it('finds the texts only the mends keep, and nothing the store copy or the wrappers hold', async () => {
    const search = async (query: string) => {
      const outcome = await program.invoke<Hit[]>('search_messages', { query });
      expect(outcome.ok, query).toBe(true);
      return outcome.value ?? [];
    };
    for (const c of CASES) {
      const hits = (await search(c.query)).filter((hit) => hit.sessionId === expectedSession(c).id).map((hit) => hit.messageId);
      expect(hits, c.agent).toEqual([c.messageId]);
    }
    expect(await search('storeonlyword')).toEqual([]);
    // The Antigravity settings notes and request wrapper are gone from the user text.
    const antigravity = expectedSession(CASES[4]).id;
    expect((await search('setting')).filter((hit) => hit.sessionId === antigravity)).toEqual([]);
    expect((await search('USER_REQUEST')).filter((hit) => hit.sessionId === antigravity)).toEqual([]);
    const storeOnly = await search('greeting');
    expect(new Set(storeOnly.map((hit) => hit.sessionId))).toEqual(new Set([`copilot:copilot://${COPILOT_STORE_ONLY_ID}`]));
  });

  it('shows each session with the text its mend keeps', async () => {
    for (const c of CASES) {
      const id = expectedSession(c).id;
      await clickSession(program.driver, id);
      await program.find(`${sel(id)}.selected`);
      const shown = await program.driver
        .wait(
          async () => {
            const text = await program.driver.executeScript<string>(`return document.querySelector('.message-list')?.textContent ?? ''`);
            return text.includes(c.shown) ? text : false;
          },
          15_000,
        )
        .catch(() => '');
      expect(shown, c.agent).toContain(c.shown);
    }
  });

  it('exports each session with its tool outputs', async () => {
    const include = await program.find('[data-action="include-tools"]');
    if (!(await include.isSelected())) await include.click();
    for (const c of CASES) {
      const session = expectedSession(c);
      const before = new Set(readdirSync(exportDir));
      await clickSession(program.driver, session.id);
      await program.find(`${sel(session.id)}.selected`);
      await (await program.find('[data-action="export-one"]:not([disabled])')).click();
      const deadline = Date.now() + 30_000;
      let added: string[] = [];
      while (added.length === 0 && Date.now() < deadline) {
        await new Promise((r) => setTimeout(r, 100));
        added = readdirSync(exportDir).filter((name) => !before.has(name));
      }
      expect(added, c.agent).toHaveLength(1);
      const content = readFileSync(join(exportDir, added[0]), 'utf8');
      expect(content, c.agent).toBe(renderSessionMarkdown(session, { includeToolCalls: true }));
      expect(content, c.agent).toContain(c.exported);
    }
  });
});
