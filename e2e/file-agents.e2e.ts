// Cline (both layouts), Roo Code, Pi, Qwen Code, Factory Droid, Continue and
// Amp in the real program: each source sits where discovery looks for it, is
// listed once (a Cline task migrated to the newer store only from there),
// parsed in the page with the file beside it, cached, searchable, shown and
// exported; the chips name exactly the agents found, the busiest first.
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Session } from '../ui/model/session';
import { parseSession } from '../ui/parsers/index';
import type { LogFile } from '../ui/state/records';
import { parseOptionsFor } from '../ui/scan/sourceStamp';
import { expectCachedAsParsed, expectEachExported, expectEachShown, type ExpectedSession } from './agent-checks';
import { invokeOutside, queryCache } from './fixtures-home';
import { makeTempDir, startProgram, type Program } from './harness';

const fixture = (name: string) => readFileSync(new URL(`../ui/parsers/fixtures/${name}`, import.meta.url), 'utf8');

const CLINE_TASKS = '.config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks';
const ROO_TASK = '.config/VSCodium/User/globalStorage/rooveterinaryinc.roo-cline/tasks/0198a0b1-c2d3-7e4f';
const CLINE_SDK = '.cline/data/sessions/1760000100000';

interface Case {
  name: string;
  agent: string;
  relative: string;
  content: string;
  // The file beside the log, when the agent keeps one.
  sidecar?: { relative: string; content: string };
  // A word of one message only, and that message.
  query: string;
  messageId: string;
  shown: string;
  exported: string;
}

const CASES: Case[] = [
  {
    name: 'Cline task folder',
    agent: 'cline',
    relative: `${CLINE_TASKS}/1760000000000/api_conversation_history.json`,
    content: fixture('cline/api_conversation_history.json'),
    query: 'sleep',
    messageId: 'cline-3',
    shown: 'Let me read the test first.',
    exported: 'await sleep(100)',
  },
  {
    name: 'Cline session store',
    agent: 'cline',
    relative: `${CLINE_SDK}/1760000100000.messages.json`,
    content: fixture('cline/sdk/1760000100000.messages.json'),
    sidecar: {
      relative: `${CLINE_SDK}/1760000100000.json`,
      content: '{"session_id":"1760000100000","started_at":"2025-10-09T09:00:00.000Z","cwd":"/home/ana/deploy","metadata":{"title":"Dry-run deploys","migratedFromLegacyTask":true}}',
    },
    query: 'srv',
    messageId: 'cline-2',
    shown: 'Added the flag',
    exported: 'rsync -a dist/ host:/srv',
  },
  {
    name: 'Roo Code task folder',
    agent: 'roo-code',
    relative: `${ROO_TASK}/api_conversation_history.json`,
    content: fixture('roo-code/api_conversation_history.json'),
    sidecar: {
      relative: `${ROO_TASK}/history_item.json`,
      content: '{"id":"0198a0b1-c2d3-7e4f","ts":1760001000000,"task":"Retry uploads","workspace":"/home/ana/uploader","mode":"code"}',
    },
    query: 'attempts',
    messageId: 'roo-code-4',
    shown: 'three attempts',
    exported: 'Changes applied.',
  },
  {
    name: 'Pi',
    agent: 'pi',
    relative: '.pi/agent/sessions/--home-ana-auth-service--/2026-05-01T09-00-00-000Z_0b7e1c7a.jsonl',
    content: fixture('pi/2026-05-01T09-00-00-000Z_3f6c.jsonl'),
    query: 'failing',
    messageId: 'pi-4',
    shown: 'session.ts caches the old token',
    exported: '1 failing',
  },
  {
    name: 'Qwen Code',
    agent: 'qwen',
    relative: '.qwen/projects/-home-ana-ci-tools/chats/5b2f0d9e-1c3a-4e7b-9f00-0000000000a1.jsonl',
    content: fixture('qwen/5b2f0d9e-1c3a-4e7b-9f00-0000000000a1.jsonl'),
    query: 'unused',
    messageId: 'qwen-3',
    shown: 'Lint fails on three unused imports.',
    exported: 'lint: 3 errors',
  },
  {
    name: 'Factory Droid',
    agent: 'droid',
    relative: '.factory/sessions/-home-ana-web-app/9a1d3c4e-5f60-4a7b-8c9d-0e1f2a3b4c5d.jsonl',
    content: fixture('droid/9a1d3c4e-5f60-4a7b-8c9d-0e1f2a3b4c5d.jsonl'),
    query: 'returnTo',
    messageId: 'droid-4',
    shown: 'is read before the query is parsed',
    exported: 'Running the tests.',
  },
  {
    name: 'Continue',
    agent: 'continue',
    relative: '.continue/sessions/3c1a7f00-2b4d-4e6f-8a9b-1c2d3e4f5a6b.json',
    content: fixture('continue/3c1a7f00-2b4d-4e6f-8a9b-1c2d3e4f5a6b.json'),
    query: 'OrderedDict',
    messageId: 'continue-4',
    shown: 'It drops the oldest key',
    exported: 'popitem',
  },
  {
    name: 'Amp',
    agent: 'amp',
    relative: '.local/share/amp/threads/T-7d0c2b1e-4f3a-4b5c-9d8e-7f6a5b4c3d2e.json',
    content: fixture('amp/T-7d0c2b1e-4f3a-4b5c-9d8e-7f6a5b4c3d2e.json'),
    query: 'cached',
    messageId: 'amp-4',
    shown: 'Copy package files before the sources',
    exported: 'COPY . .',
  },
];

// The same task before its migration, left behind in the editor's folder.
const MIGRATED_COPY = `${CLINE_TASKS}/1760000100000/api_conversation_history.json`;
const MIGRATED_CONTENT = '[{"role":"user","content":"<task>Add a --dry-run flag legacyonlyword</task>","ts":1760000100000}]';
// What the editor extensions keep beside a task and Continue beside its sessions.
const NOT_SOURCES = [`${CLINE_TASKS}/1760000000000/ui_messages.json`, '.continue/sessions/sessions.json'];

describe('the file-based agents in the real program', () => {
  let home: string;
  let dataHome: string;
  let exportDir: string;
  let program: Program;
  const pathOf = (relative: string) => join(home, relative);
  const expected = new Map<string, Session>();
  const expectedSession = (c: Case): Session => expected.get(c.name)!;
  const checked = (): ExpectedSession[] =>
    CASES.map((c) => ({ name: c.name, sourceKey: pathOf(c.relative), session: expectedSession(c), shown: c.shown, exported: c.exported }));
  const write = (relative: string, content: string) => {
    mkdirSync(dirname(pathOf(relative)), { recursive: true });
    writeFileSync(pathOf(relative), content);
  };

  beforeAll(async () => {
    home = makeTempDir('tk-files-home-');
    dataHome = makeTempDir('tk-files-data-');
    exportDir = makeTempDir('tk-files-out-');
    for (const c of CASES) {
      write(c.relative, c.content);
      if (c.sidecar) write(c.sidecar.relative, c.sidecar.content);
    }
    write(MIGRATED_COPY, MIGRATED_CONTENT);
    for (const relative of NOT_SOURCES) write(relative, '[]');

    const files = invokeOutside<LogFile[]>({ HOME: home, XDG_DATA_HOME: dataHome }, 'list_log_files');
    for (const c of CASES) {
      const file = files.find((f) => f.path === pathOf(c.relative));
      if (!file) continue; // the listing test says which is missing
      const options = parseOptionsFor(file.stamp, { media: 'embedded', sidecarText: c.sidecar?.content });
      const parsed = parseSession(c.agent, c.content, file.path, options);
      if (parsed.session) expected.set(c.name, parsed.session);
    }

    program = await startProgram({ home, dataHome, env: { THREADKEEP_TEST_PICK_FOLDER: exportDir } });
    await program.find('[data-scan-status="done"]', 60_000);
  });

  afterAll(async () => {
    await program?.stop();
    for (const dir of [home, dataHome, exportDir]) if (dir) rmSync(dir, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
  });

  it('lists each source once, the migrated Cline task only from the newer store', async () => {
    const outcome = await program.invoke<LogFile[]>('list_log_files');
    expect(outcome.ok).toBe(true);
    const files = outcome.value ?? [];
    for (const c of CASES) {
      expect(files.filter((f) => f.path === pathOf(c.relative)).map((f) => f.agent), c.name).toEqual([c.agent]);
    }
    expect(files).toHaveLength(CASES.length);
  });

  it('caches each session as its parser makes it, with the names the files beside the logs give', () => {
    const sessions = queryCache<{ source_key: string }>(dataHome, 'SELECT source_key FROM session_cache ORDER BY source_key');
    expect(sessions.map((row) => row.source_key).sort()).toEqual(CASES.map((c) => pathOf(c.relative)).sort());
    for (const c of CASES) expect(expectedSession(c), c.name).toBeDefined();
    expectCachedAsParsed(dataHome, checked());
    expect(expectedSession(CASES[1]).title).toBe('Dry-run deploys');
    expect(expectedSession(CASES[2])).toMatchObject({ title: 'Retry uploads', project: 'uploader' });
  });

  it('finds each session by a word of one message, and nothing of the migrated copy', async () => {
    const search = async (query: string) => {
      const outcome = await program.invoke<{ sessionId: string; messageId: string }[]>('search_messages', { query });
      expect(outcome.ok, query).toBe(true);
      return outcome.value ?? [];
    };
    for (const c of CASES) {
      const hits = (await search(c.query)).filter((hit) => hit.sessionId === expectedSession(c).id).map((hit) => hit.messageId);
      expect(hits, c.name).toEqual([c.messageId]);
    }
    expect(await search('legacyonlyword')).toEqual([]);
  });

  it('shows chips for exactly the agents found, the one with most sessions first', async () => {
    const more = await program.driver.executeScript<boolean>(
      `const more = document.querySelector('.chip-row .chip-more[aria-expanded="false"]'); if (more) more.click(); return !!more;`,
    );
    const chips = (await program.driver.wait(async () => {
      const agents = await program.driver.executeScript<string[]>(
        `return [...document.querySelectorAll('.chip-row .agent-chip')].map((b) => b.getAttribute('data-agent'))`,
      );
      return agents.length === new Set(CASES.map((c) => c.agent)).size ? agents : false;
    }, 15_000)) as string[];
    expect(new Set(chips)).toEqual(new Set(CASES.map((c) => c.agent)));
    expect(chips[0]).toBe('cline');
    if (more) await program.driver.executeScript(`document.querySelector('.chip-row .chip-more')?.click()`);
  });

  it('shows each session with its text', async () => {
    await expectEachShown(program, checked());
  });

  it('exports each session with its tool outputs', async () => {
    await expectEachExported(program, exportDir, checked());
  });
});
