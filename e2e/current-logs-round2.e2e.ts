// What today's agents write beyond the earlier shapes, in the real program:
// one home with a log of each (Claude Code notes and commands, Codex web
// searches, local shell and errors, a Cursor request with its project folder
// and a sub-agent beside it, Antigravity metadata and generic steps, DeepSeek
// Harness dispatched calls and failed turns, an older Kimi Code wire log with
// its state.json, Gemini CLI chats in a hashed folder and in one that records
// its project, Copilot CLI session errors, a failed OpenCode tool). Each is
// listed, cached as the page parses it, found by the words only the mend
// keeps, shown with its roles and times, and exported.
import { createHash } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { renderSessionMarkdown } from '../ui/export/markdown';
import type { Session } from '../ui/model/session';
import { parseSession } from '../ui/parsers/index';
import { sidecarPath } from '../ui/parsers/sidecars';
import type { LogFile } from '../ui/state/records';
import { parseOptionsFor } from '../ui/scan/sourceStamp';
import { invokeOutside, queryCache } from './fixtures-home';
import { makeTempDir, startProgram, type Program } from './harness';
import { revealSession } from './session-list';

const fixture = (name: string) => readFileSync(new URL(`../ui/parsers/fixtures/${name}`, import.meta.url), 'utf8');
const sel = (id: string) => `.session-button[data-session-id=${JSON.stringify(id)}]`;
const sha256 = (text: string) => createHash('sha256').update(text).digest('hex');

// The Claude Code session's folder, which the hashed Gemini folder is named after.
const ATLAS = '/home/ines/src/atlas';
const COPILOT_ID = '7e2f0a9b-1111-4c2d-8e3f-405162738495';
const KIMI_STATE = JSON.stringify({ title: 'Flaky test triage', isCustomTitle: true, workDir: '/home/kai/api' });

interface Hit {
  sessionId: string;
  messageId: string;
}

interface Case {
  name: string;
  agent: string;
  // Below the home; the Cursor one is formed from the home itself.
  relative: (home: string) => string;
  content: string;
  // Words that only the mend makes findable, and the message they are in.
  query: string;
  messageId: string;
  // Where the session shows in the list, and its title.
  project: string;
  title: string;
}

// Cursor spells a project's path with hyphens for every other character.
const cursorSlug = (home: string) => `${home.replace(/[^A-Za-z0-9]+/g, '-').replace(/^-+|-+$/g, '')}-src-game-engine`;

const CASES: Case[] = [
  {
    name: 'claude',
    agent: 'claude-code',
    relative: () => '.claude/projects/-home-ines-src-atlas/4f1e2d3c-0000-4b5a-8c7d-112233445566.jsonl',
    content: fixture('claude-code/notes-and-errors.jsonl'),
    query: 'Overloaded',
    messageId: 'claude-5',
    project: 'atlas',
    title: 'Why do the atlas tiles render upside down?',
  },
  {
    name: 'codex',
    agent: 'codex',
    relative: () => '.codex/sessions/2026/03/01/rollout-2026-03-01T10-00-00-tools.jsonl',
    content: fixture('codex/rollout-2026-03-01T10-00-00-tools.jsonl'),
    query: 'disconnected',
    messageId: 'codex-8',
    project: 'atlas',
    title: 'Find the tile projection docs and run the tests',
  },
  {
    name: 'cursor',
    agent: 'cursor',
    relative: (home) => `.cursor/projects/${cursorSlug(home)}/agent-transcripts/a1.jsonl`,
    content: fixture('cursor/user-query.jsonl'),
    query: 'jitter',
    messageId: 'cursor-0',
    project: 'src-game-engine',
    title: 'Why does the physics step jitter at 144 Hz?',
  },
  {
    name: 'antigravity',
    agent: 'antigravity',
    relative: () => '.gemini/antigravity/brain/9a8b7c6d-0000-4e1f-8a2b-3c4d5e6f7a8b/.system_generated/logs/transcript.jsonl',
    content: fixture('antigravity/riders.jsonl'),
    query: 'summarizes',
    messageId: 'antigravity-5',
    project: 'Unknown project',
    title: 'Show the disk usage of /tmp',
  },
  {
    name: 'dsh',
    agent: 'dsh',
    relative: () => '.dsh/sessions/ledger-0001/session.v1.jsonl',
    content: fixture('dsh/dispatch.v1.jsonl'),
    query: 'credential',
    messageId: 'dsh-9',
    project: 'ledger',
    title: 'Total the March invoices',
  },
  {
    name: 'kimi',
    agent: 'kimi',
    relative: () => '.kimi/sessions/3f2a1b0c/9b1c2d3e/wire.jsonl',
    content: fixture('kimi/older-wire.jsonl'),
    query: 'passed',
    messageId: 'kimi-3',
    project: 'api',
    title: 'Flaky test triage',
  },
  {
    name: 'gemini hashed',
    agent: 'gemini',
    relative: () => `.gemini/tmp/${sha256(ATLAS)}/chats/session-2025-01-16T18-34-a1b2c3d4.json`,
    content: fixture('gemini/session-doc.json'),
    query: 'cancelled',
    messageId: 'gemini-5',
    project: 'atlas',
    title: 'Rename the config loader and update callers',
  },
  {
    name: 'gemini recorded',
    agent: 'gemini',
    relative: () => '.gemini/tmp/maps/chats/session-2025-01-17T09-00-e5f6a7b8.json',
    content: fixture('gemini/session-doc.json').replace('Rename the config loader', 'Rename the tile loader'),
    query: 'tile loader',
    messageId: 'gemini-0',
    project: 'maps',
    title: 'Rename the tile loader and update callers',
  },
  {
    name: 'copilot',
    agent: 'copilot',
    relative: () => `.copilot/session-state/${COPILOT_ID}/events.jsonl`,
    content: fixture(`copilot/session-state/${COPILOT_ID}/events.jsonl`),
    query: 'allowance',
    messageId: 'copilot-1',
    project: 'invoice-tool',
    title: 'Export the invoices as CSV',
  },
];

// Files beside the logs that name their sessions.
const SIDECARS: { relative: string; text: string }[] = [
  { relative: '.kimi/sessions/3f2a1b0c/9b1c2d3e/state.json', text: KIMI_STATE },
  { relative: '.gemini/tmp/maps/.project_root', text: '/home/u/src/maps\n' },
];

// The OpenCode database with one session whose tool failed.
function writeOpenCodeDb(path: string): void {
  const document = JSON.parse(fixture('opencode/failed-tool.json'));
  const script = `
import json, sqlite3, sys
doc = json.loads(sys.argv[2])
db = sqlite3.connect(sys.argv[1])
db.executescript(
    "CREATE TABLE session (id TEXT PRIMARY KEY, title TEXT NOT NULL, directory TEXT NOT NULL,"
    " time_created INTEGER NOT NULL, time_updated INTEGER NOT NULL, time_archived INTEGER);"
    "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, time_created INTEGER NOT NULL,"
    " time_updated INTEGER, data TEXT NOT NULL);"
    "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, session_id TEXT, time_created INTEGER"
    " NOT NULL, time_updated INTEGER, data TEXT NOT NULL);")
s = doc["session"]
db.execute("INSERT INTO session VALUES (?, ?, ?, ?, ?, NULL)", (s["id"], s["title"], s["directory"], s["time_created"], s["time_updated"]))
for m in doc["messages"]:
    db.execute("INSERT INTO message VALUES (?, ?, ?, NULL, ?)", (m["id"], s["id"], m["time_created"], json.dumps(m["data"])))
    for i, p in enumerate(m["parts"]):
        db.execute("INSERT INTO part VALUES (?, ?, ?, ?, NULL, ?)", (f"{m['id']}-p{i}", m["id"], s["id"], m["time_created"] + i, json.dumps(p)))
db.commit()
db.close()
`;
  execFileSync('python3', ['-c', script, path, JSON.stringify(document)]);
}
const OPENCODE_PATH = 'opencode://ses_migrate01';

describe('what current agents write beyond the earlier shapes, in the real program', () => {
  let home: string;
  let dataHome: string;
  let exportDir: string;
  let program: Program;
  const pathOf = (c: Case) => join(home, c.relative(home));
  const idOf = (c: Case) => `${c.agent}:${pathOf(c)}`;
  const env = () => ({ HOME: home, XDG_DATA_HOME: dataHome });
  // Each source as the page parses it, with what the program reads beside it.
  const expected = new Map<string, Session>();

  beforeAll(async () => {
    home = makeTempDir('tk-round2-home-');
    dataHome = makeTempDir('tk-round2-data-');
    exportDir = makeTempDir('tk-round2-out-');
    for (const c of CASES) {
      mkdirSync(dirname(pathOf(c)), { recursive: true });
      writeFileSync(pathOf(c), c.content);
    }
    for (const s of SIDECARS) writeFileSync(join(home, s.relative), s.text);
    // A Cursor sub-agent's transcript belongs to its parent and is not listed.
    const child = join(home, `.cursor/projects/${cursorSlug(home)}/agent-transcripts/a1/subagents/child.jsonl`);
    mkdirSync(dirname(child), { recursive: true });
    writeFileSync(child, fixture('cursor/transcript.jsonl'));
    mkdirSync(join(home, '.local/share/opencode'), { recursive: true });
    writeOpenCodeDb(join(home, '.local/share/opencode/opencode.db'));

    const files = invokeOutside<LogFile[]>(env(), 'list_log_files');
    for (const c of CASES) {
      const file = files.find((f) => f.path === pathOf(c));
      if (!file) continue; // the listing test says which is missing
      const beside = sidecarPath(c.agent, file.path);
      const sidecar = SIDECARS.find((s) => beside === join(home, s.relative));
      const options = parseOptionsFor(file.stamp, { media: 'embedded', ...(sidecar ? { sidecarText: sidecar.text } : {}) });
      const session = parseSession(c.agent, c.content, file.path, options).session;
      if (session) expected.set(c.name, session);
    }
    const opencode = invokeOutside<string>(env(), 'read_log_file', { path: OPENCODE_PATH });
    const session = parseSession('opencode', opencode, OPENCODE_PATH, { media: 'embedded' }).session;
    if (session) expected.set('opencode', session);

    program = await startProgram({ home, dataHome, env: { THREADKEEP_TEST_PICK_FOLDER: exportDir } });
    await program.find('[data-scan-status="done"]', 60_000);
  });

  afterAll(async () => {
    await program?.stop();
    for (const dir of [home, dataHome, exportDir]) if (dir) rmSync(dir, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
  });

  it('lists every log once, the older Kimi Code layout included and the Cursor sub-agent left out', async () => {
    const outcome = await program.invoke<LogFile[]>('list_log_files');
    expect(outcome.ok).toBe(true);
    const paths = (outcome.value ?? []).map((file) => file.path);
    for (const c of CASES) expect(paths.filter((path) => path === pathOf(c)), c.name).toHaveLength(1);
    expect(paths).toContain(OPENCODE_PATH);
    expect(paths).toHaveLength(CASES.length + 1);
  });

  it('caches each session with the title, dates and messages the page makes of it', () => {
    const rows = queryCache<{ source_key: string; title: string; project: string; started_at: string; updated_at: string; message_count: number; user_message_count: number }>(
      dataHome,
      'SELECT source_key, title, project, started_at, updated_at, message_count, user_message_count FROM session_cache',
    );
    const byKey = new Map(rows.map((row) => [row.source_key, row]));
    for (const c of [...CASES, { name: 'opencode' } as Case]) {
      const session = expected.get(c.name);
      expect(session, c.name).toBeDefined();
      const key = c.name === 'opencode' ? OPENCODE_PATH : pathOf(c);
      expect(byKey.get(key), c.name).toMatchObject({
        title: session!.title,
        // The cache keeps the project as parsed; the hashed Gemini folder is
        // matched in the list.
        project: session!.project,
        started_at: session!.startedAt,
        updated_at: session!.updatedAt,
        message_count: session!.messages.length,
        user_message_count: session!.userMessageCount,
      });
      if (c.title) expect(session!.title, c.name).toBe(c.title);
    }
    // The Kimi Code log ends with a line stamped before its first.
    expect(byKey.get(pathOf(CASES[5]))).toMatchObject({ started_at: '2026-01-01T10:00:00.000Z', updated_at: '2026-01-01T10:25:07.000Z' });
    expect(byKey.get(pathOf(CASES[0]))).toMatchObject({ user_message_count: 3, updated_at: '2026-02-10T09:11:30.000Z' });
  });

  it('finds recovered tool outputs and error notes', async () => {
    for (const c of CASES) {
      const outcome = await program.invoke<Hit[]>('search_messages', { query: c.query });
      expect(outcome.ok, c.name).toBe(true);
      const hits = (outcome.value ?? []).filter((hit) => hit.sessionId === idOf(c)).map((hit) => hit.messageId);
      expect(hits, c.name).toContain(c.messageId);
    }
    const failed = expected.get('opencode')!.messages.find((m) => m.text.includes('ECONNREFUSED'))!;
    const outcome = await program.invoke<Hit[]>('search_messages', { query: 'ECONNREFUSED' });
    expect((outcome.value ?? []).map((hit) => hit.messageId)).toContain(failed.id);
  });

  it('groups each session under its project, the hashed Gemini folder under the directory it hashes', async () => {
    // The list is one run of rows: a session's group header is the nearest
    // header row before it.
    const headerOf = (id: string) =>
      program.driver.executeScript<string | null>(
        `const row = document.querySelector(arguments[0])?.closest('.virtual-row');
         if (!row) return null;
         const index = Number(row.dataset.index);
         const headers = [...document.querySelectorAll('.session-list .virtual-row')]
           .filter((r) => r.querySelector('.project-header') && Number(r.dataset.index) < index)
           .sort((a, b) => Number(b.dataset.index) - Number(a.dataset.index));
         return headers[0]?.textContent ?? null;`,
        sel(id),
      );
    for (const c of CASES) {
      await revealSession(program.driver, idOf(c));
      expect((await headerOf(idOf(c)))?.split(' · ')[0], c.name).toBe(c.project);
    }
  });

  it('shows notes, commands and replies with their roles and the times of their first events', async () => {
    const open = async (c: Case, until: string) => {
      await program.driver.executeScript(`document.querySelector(arguments[0]).click()`, sel(idOf(c)));
      await program.find(`${sel(idOf(c))}.selected`);
      await program.find(`#msg-${until}`, 15_000);
    };
    const shown = (messageId: string) =>
      program.driver.executeScript<{ role: string; time: string; text: string } | null>(
        `const el = document.getElementById('msg-' + arguments[0]);
         if (!el) return null;
         const box = el.classList.contains('msg') ? el : el.querySelector('.msg, .tool-card');
         return { role: box.className, time: el.querySelector('.msg-time')?.textContent ?? '', text: el.textContent };`,
        messageId,
      );
    // The page's own date format, in the page's engine and time zone.
    const formatted = (stamp: string) =>
      program.driver.executeScript<string>(
        `return new Intl.DateTimeFormat(document.documentElement.lang === 'zh' ? 'zh-CN' : 'en-US',
           { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' }).format(new Date(arguments[0]));`,
        stamp,
      );

    await open(CASES[0], 'claude-8');
    expect(await shown('claude-0')).toMatchObject({ role: expect.stringContaining('system'), text: expect.stringContaining('Caveat') });
    expect(await shown('claude-1')).toMatchObject({ role: expect.stringContaining('user'), text: expect.stringContaining('/model opus') });
    expect((await shown('claude-1'))!.text).not.toContain('command-name');
    expect(await shown('claude-6')).toMatchObject({ role: expect.stringContaining('system'), text: expect.stringContaining('being continued') });

    await open(CASES[5], 'kimi-5');
    const reply = (await shown('kimi-4'))!;
    expect(reply.role).toContain('assistant');
    expect(reply.time).toBe(await formatted('2026-01-01T10:00:07.000Z'));
    expect((await shown('kimi-5'))!.time).toBe(await formatted('2026-01-01T10:25:07.000Z'));
  });

  it('exports sessions as the page parses them, the title from state.json included', async () => {
    for (const c of [CASES[5], CASES[1]]) {
      const before = new Set(readdirSync(exportDir));
      await program.driver.executeScript(`document.querySelector(arguments[0]).click()`, sel(idOf(c)));
      await program.find(`${sel(idOf(c))}.selected`);
      await (await program.find('[data-action="export-one"]:not([disabled])')).click();
      const want = renderSessionMarkdown(expected.get(c.name)!, { includeToolCalls: false });
      // The file appears before its last byte is written.
      const deadline = Date.now() + 30_000;
      let added: string[] = [];
      let content = '';
      while ((added.length === 0 || content !== want) && Date.now() < deadline) {
        await new Promise((r) => setTimeout(r, 100));
        added = readdirSync(exportDir).filter((name) => !before.has(name));
        content = added.length === 1 ? readFileSync(join(exportDir, added[0]), 'utf8') : '';
      }
      expect(added, c.name).toHaveLength(1);
      expect(content, c.name).toBe(want);
    }
    expect(readFileSync(join(exportDir, readdirSync(exportDir).find((n) => n.includes('kimi'))!), 'utf8')).toContain('Flaky test triage');
  });
});
