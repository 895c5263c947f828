// Goose (its database and an older JSON-lines file), Hermes Agent (a
// compression chain), Crush (a project found through its registry), Zed (a
// zstd thread) and Aider (the second run of a project's history) in the
// real program: each source is listed once, read through the core, parsed,
// cached, searchable, shown and exported; the chips name exactly these
// agents. The databases are made here in the agents' own tables from the
// parser fixtures, which hold rows as the core hands them over.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Session } from '../ui/model/session';
import { parseSession } from '../ui/parsers/index';
import type { LogFile } from '../ui/state/records';
import { parseOptionsFor } from '../ui/scan/sourceStamp';
import { expectCachedAsParsed, expectEachExported, expectEachShown, type ExpectedSession } from './agent-checks';
import { invokeOutside } from './fixtures-home';
import { makeTempDir, startProgram, type Program } from './harness';

const fixture = (name: string) => readFileSync(new URL(`../ui/parsers/fixtures/${name}`, import.meta.url), 'utf8');

// Tables as the agents' migrations make them; each row of a fixture
// document goes into its table by column name, JSON columns as stored text.
const BUILD_DATABASES = String.raw`
import json, os, subprocess, sys
import sqlite3
home, fixtures = sys.argv[1], sys.argv[2]
def load(name):
    with open(os.path.join(fixtures, name)) as f:
        return json.load(f)
def insert(db, table, row):
    names = sorted(row)
    db.execute("INSERT INTO %s (%s) VALUES (%s)" % (table, ", ".join(names), ", ".join("?" * len(names))),
               [row[n] for n in names])
def database(relative, schema):
    path = os.path.join(home, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    db = sqlite3.connect(path)
    db.executescript(schema)
    return db

goose = load("goose/session.json")
db = database(".local/share/goose/sessions/sessions.db",
    "CREATE TABLE sessions (id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '',"
    " session_type TEXT NOT NULL DEFAULT 'user', working_dir TEXT NOT NULL, created_at TIMESTAMP, updated_at TIMESTAMP,"
    " extension_data TEXT DEFAULT '{}', total_tokens INTEGER, schedule_id TEXT, recipe_json TEXT, provider_name TEXT,"
    " model_config_json TEXT);"
    "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL, role TEXT NOT NULL,"
    " content_json TEXT NOT NULL, created_timestamp INTEGER NOT NULL, timestamp TIMESTAMP, tokens INTEGER,"
    " metadata_json TEXT, message_id TEXT);")
insert(db, "sessions", goose["session"])
for row in goose["messages"]: insert(db, "messages", row)
db.commit(); db.close()

hermes = load("hermes/state-chain.json")
db = database(".hermes/state.db",
    "PRAGMA journal_mode=WAL;"
    "CREATE TABLE sessions (id TEXT PRIMARY KEY, source TEXT NOT NULL, model TEXT, model_config TEXT,"
    " parent_session_id TEXT, started_at REAL NOT NULL, ended_at REAL, end_reason TEXT, message_count INTEGER DEFAULT 0,"
    " title TEXT);"
    "CREATE TABLE messages (id INTEGER PRIMARY KEY AUTOINCREMENT, session_id TEXT NOT NULL, role TEXT NOT NULL,"
    " content TEXT, tool_call_id TEXT, tool_calls TEXT, tool_name TEXT, timestamp REAL NOT NULL, token_count INTEGER,"
    " finish_reason TEXT, reasoning TEXT, reasoning_content TEXT);")
for row in hermes["sessions"]: insert(db, "sessions", row)
for row in hermes["messages"]: insert(db, "messages", row)
db.commit(); db.close()

crush = load("crush/session.json")
project = os.path.join(home, "work", "crush-app")
db = database("work/crush-app/.crush/crush.db",
    "CREATE TABLE sessions (id TEXT PRIMARY KEY, parent_session_id TEXT, title TEXT NOT NULL,"
    " message_count INTEGER NOT NULL DEFAULT 0, prompt_tokens INTEGER NOT NULL DEFAULT 0,"
    " completion_tokens INTEGER NOT NULL DEFAULT 0, cost REAL NOT NULL DEFAULT 0.0, updated_at INTEGER NOT NULL,"
    " created_at INTEGER NOT NULL, summary_message_id TEXT);"
    "CREATE TABLE messages (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, role TEXT NOT NULL,"
    " parts TEXT NOT NULL DEFAULT '[]', model TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,"
    " finished_at INTEGER, provider TEXT, is_summary_message INTEGER DEFAULT 0 NOT NULL);")
insert(db, "sessions", crush["session"])
for row in crush["messages"]: insert(db, "messages", row)
db.commit(); db.close()
os.makedirs(os.path.join(home, ".local/share/crush"), exist_ok=True)
with open(os.path.join(home, ".local/share/crush/projects.json"), "w") as f:
    json.dump({"projects": [{"path": project, "data_dir": project + "/.crush", "last_accessed": "2026-05-01T09:00:00Z"}]}, f)

zed = load("zed/thread.json")
db = database(".local/share/zed/threads/threads.db",
    "CREATE TABLE threads (id TEXT PRIMARY KEY, summary TEXT NOT NULL, updated_at TEXT NOT NULL,"
    " data_type TEXT NOT NULL, data BLOB NOT NULL, parent_id TEXT, folder_paths TEXT, folder_paths_order TEXT,"
    " created_at TEXT);")
row = dict(zed["session"])
row["data"] = subprocess.run(["zstd", "-q", "-c"], input=json.dumps(zed["thread"]).encode(), check=True,
                             capture_output=True).stdout
insert(db, "threads", row)
db.commit(); db.close()
`;

interface Case {
  name: string;
  agent: string;
  path: (home: string) => string;
  query: string;
  messageId: string;
  shown: string;
  exported: string;
}

const GOOSE_LEGACY = '.local/share/goose/sessions/20240101_120000.jsonl';
const AIDER_HISTORY = 'projects/cli-tool/.aider.chat.history.md';
const AIDER_FIRST_RUN = '# aider chat started at 2026-04-01 09:00:00\n\n#### an earlier question\n\nAn earlier answer.\n\n';

const CASES: Case[] = [
  { name: 'Goose database', agent: 'goose', path: () => 'goose://20260501_1', query: 'passes', messageId: 'goose-8', shown: 'the test now passes', exported: '1 failed' },
  { name: 'Goose older file', agent: 'goose', path: (home) => join(home, GOOSE_LEGACY), query: 'three', messageId: 'goose-1', shown: 'There are three files.', exported: 'list the files here' },
  { name: 'Hermes Agent chain', agent: 'hermes', path: () => 'hermes://20260501_090000_a1b2c3', query: 'tidied', messageId: 'hermes-4', shown: 'Two docs; README tidied.', exported: 'a.md' },
  { name: 'Crush', agent: 'crush', path: () => 'crush://c0ffee00-0000-4000-8000-000000000001', query: 'clock', messageId: 'crush-4', shown: 'fixed with a fake clock', exported: 'FAIL timer_test.go' },
  { name: 'Zed', agent: 'zed', path: () => 'zed://5f2b0000-0000-4000-8000-000000000001', query: 'compressed', messageId: 'zed-4', shown: 'It stores threads as compressed JSON.', exported: 'pub struct ThreadsDatabase' },
  {
    name: 'Aider second run',
    agent: 'aider',
    path: (home) => `aider://${Buffer.byteLength(AIDER_FIRST_RUN)}/${join(home, AIDER_HISTORY)}`,
    query: 'banner',
    messageId: 'aider-5',
    shown: 'Only the banner.',
    exported: 'add_argument',
  },
];

describe('the database agents and Aider in the real program', () => {
  let home: string;
  let dataHome: string;
  let exportDir: string;
  let program: Program;
  const expected = new Map<string, Session>();
  const sourceOf = (c: Case) => c.path(home);
  const expectedSession = (c: Case): Session => expected.get(c.name)!;
  const checked = (): ExpectedSession[] =>
    CASES.map((c) => ({ name: c.name, sourceKey: sourceOf(c), session: expectedSession(c), shown: c.shown, exported: c.exported }));
  const write = (relative: string, content: string) => {
    mkdirSync(dirname(join(home, relative)), { recursive: true });
    writeFileSync(join(home, relative), content);
  };

  beforeAll(async () => {
    home = makeTempDir('tk-dbs-home-');
    dataHome = makeTempDir('tk-dbs-data-');
    exportDir = makeTempDir('tk-dbs-out-');
    execFileSync('python3', ['-c', BUILD_DATABASES, home, new URL('../ui/parsers/fixtures', import.meta.url).pathname]);
    write(GOOSE_LEGACY, fixture('goose/legacy.jsonl'));
    write(AIDER_HISTORY, AIDER_FIRST_RUN + fixture('aider/.aider.chat.history.md'));

    const env = { HOME: home, XDG_DATA_HOME: dataHome };
    const files = invokeOutside<LogFile[]>(env, 'list_log_files');
    for (const c of CASES) {
      const file = files.find((f) => f.path === sourceOf(c));
      if (!file) continue; // the listing test says which is missing
      const text = invokeOutside<string>(env, 'read_log_file', { path: file.path });
      const parsed = parseSession(c.agent, text, file.path, parseOptionsFor(file.stamp, { media: 'embedded' }));
      if (parsed.session) expected.set(c.name, parsed.session);
    }

    program = await startProgram({ home, dataHome, env: { THREADKEEP_TEST_PICK_FOLDER: exportDir } });
    await program.find('[data-scan-status="done"]', 60_000);
  });

  afterAll(async () => {
    await program?.stop();
    for (const dir of [home, dataHome, exportDir]) if (dir) rmSync(dir, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
  });

  it('lists each source once: the chain by its first session, each Aider run by its own', async () => {
    const outcome = await program.invoke<LogFile[]>('list_log_files');
    expect(outcome.ok).toBe(true);
    const files = outcome.value ?? [];
    for (const c of CASES) expect(files.filter((f) => f.path === sourceOf(c)).map((f) => f.agent), c.name).toEqual([c.agent]);
    // The two runs of the history, nothing of the chain's second session.
    expect(files.filter((f) => f.agent === 'aider')).toHaveLength(2);
    expect(files).toHaveLength(CASES.length + 1);
  });

  it('caches each session as its parser makes it from what the core reads', () => {
    for (const c of CASES) expect(expectedSession(c), c.name).toBeDefined();
    expectCachedAsParsed(dataHome, checked());
    expect(expectedSession(CASES[2])).toMatchObject({ title: 'Tidy the docs', project: 'hermes-app' });
    expect(expectedSession(CASES[3])).toMatchObject({ project: 'crush-app' });
    expect(expectedSession(CASES[5])).toMatchObject({ project: 'cli-tool', title: 'add a --verbose flag and print the config when it is set' });
  });

  it('finds each session by a word of one message', async () => {
    for (const c of CASES) {
      const outcome = await program.invoke<{ sessionId: string; messageId: string }[]>('search_messages', { query: c.query });
      expect(outcome.ok, c.name).toBe(true);
      const hits = (outcome.value ?? []).filter((hit) => hit.sessionId === expectedSession(c).id).map((hit) => hit.messageId);
      expect(hits, c.name).toEqual([c.messageId]);
    }
  });

  it('shows chips for exactly these agents, the one with most sessions first', async () => {
    const agents = new Set(CASES.map((c) => c.agent));
    const more = await program.driver.executeScript<boolean>(
      `const more = document.querySelector('.chip-row .chip-more[aria-expanded="false"]'); if (more) more.click(); return !!more;`,
    );
    const chips = (await program.driver.wait(async () => {
      const shown = await program.driver.executeScript<string[]>(
        `return [...document.querySelectorAll('.chip-row .agent-chip')].map((b) => b.getAttribute('data-agent'))`,
      );
      return shown.length === agents.size ? shown : false;
    }, 15_000)) as string[];
    expect(new Set(chips)).toEqual(agents);
    expect(['goose', 'aider']).toContain(chips[0]);
    if (more) await program.driver.executeScript(`document.querySelector('.chip-row .chip-more')?.click()`);
  });

  it('shows each session with its text', async () => {
    await expectEachShown(program, checked());
  });

  it('exports each session with its tool outputs', async () => {
    await expectEachExported(program, exportDir, checked());
  });
});
