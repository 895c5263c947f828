// One row per agent's source for the agent suite: where the source sits in
// its home, and what the real program must make of it (listed, cached as the
// page parses it, found, shown, exported). Rows of one home share one
// program; a home also holds the files beside the logs that must not be
// listed. Adding an agent is adding a row.
import { createHash } from 'node:crypto';
import { cpSync, mkdirSync, readFileSync, utimesSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { expect } from 'vitest';
import { writeAgentDatabases, writeCopilotStore, writeOpenCodeDb } from './agent-databases';

const fixtures = new URL('../ui/parsers/fixtures/', import.meta.url);
const fixture = (name: string) => readFileSync(new URL(name, fixtures), 'utf8');
const sha256 = (text: string) => createHash('sha256').update(text).digest('hex');

export type HomeName = 'current' | 'later' | 'databases' | 'files' | 'cli' | 'editors';

// A search and the messages of the row's session it finds: exactly these,
// or (`among`) at least these; `alone`: no other session is found either.
export interface SearchCheck {
  query: string;
  hits: string[];
  among?: boolean;
  alone?: boolean;
}

// A message as the view draws it: the class of its box, its time, its text.
export interface DrawnMessage {
  id: string;
  role?: string;
  time?: string;
  contains?: string;
  lacks?: string;
}

// The summary row the cache keeps, by its column names.
export interface CachedSummary {
  agent: string;
  title: string;
  project: string;
  started_at: string;
  updated_at: string;
  message_count: number;
  user_message_count: number;
}

export interface AgentRow {
  name: string;
  agent: string;
  home: HomeName;
  // The log the agent writes, below the home; its modification time when the
  // log states none.
  file?: { relative: string | ((home: string) => string); content: string; modified?: Date };
  // The file beside the log that names the session.
  sidecar?: { relative: string; content: string };
  // The conversation kept beside a log that holds only its turns' marks.
  context?: { relative: string; content: string };
  // The token usage the cache keeps for the source, summed.
  usage?: { input: number; output: number };
  // A source with no file of its own (a database row, a run of a history):
  // the path it is listed by. Its text is what the core reads for it.
  source?: (home: string) => string;
  // Literal values beyond "as the page parses it".
  cached?: Partial<CachedSummary>;
  cachedMessages?: Record<string, object>;
  searches?: SearchCheck[];
  // Words of the log the session must not be found by.
  unfound?: string[];
  // The project group the list shows it under.
  listedUnder?: string;
  // Texts the view shows once the session is open; `once`: exactly once.
  shows?: string[];
  showsOnce?: string[];
  drawn?: { until: string; messages: DrawnMessage[] };
  // Exported as the Markdown renderer writes it, with or without tool calls;
  // `afterRestart`: opened from the cached list of the next start.
  exported?: { tools: boolean; contains?: string[]; namePrefix?: string; afterRestart?: boolean };
}

export interface AgentHome {
  name: HomeName;
  title: string;
  // What the home holds besides the rows' own files.
  setup?: (home: string) => void;
  // Files that are not sources, or that another source stands for.
  notListed?: (home: string) => string[];
  // Sources listed besides the rows (none unless given), and per agent.
  listedBesides?: number;
  listedPerAgent?: Record<string, number>;
  // Words found in no session of the home.
  unfound?: string[];
  // The chips name exactly the rows' agents; the first is one of these.
  chipsFirst?: string[];
}

// Writes a file and the folders above it.
export function writeWithFolders(path: string, content: string): void {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, content);
}
const write = (home: string, relative: string, content: string) => writeWithFolders(join(home, relative), content);

// --- Claude Code, Codex, Cursor, Kimi Code, Gemini CLI, OpenClaw, Antigravity
// and Copilot CLI as their current versions write them.

// 2025-06-01T12:30:00Z and 2026-01-20T16:45:00Z: the undated logs' file times.
const UNDATED_CLAUDE_TIME = new Date(Date.UTC(2025, 5, 1, 12, 30, 0));
const UNDATED_CURSOR_TIME = new Date(Date.UTC(2026, 0, 20, 16, 45, 0));
const CURRENT_COPILOT_ID = '5b7c1d2e-0000-4a1b-9c2d-3e4f5a6b7c8d';
const COPILOT_STORE_ONLY_ID = '9e8d7c6b-1111-4a2b-8c3d-4e5f6a7b8c9d';
const CONVERSATION = '3c2b1a09-8f7e-4d6c-9b5a-1f2e3d4c5b6a';
const ANTIGRAVITY_LOGS = `.gemini/antigravity/brain/${CONVERSATION}/.system_generated/logs`;
const CLAUDE_LEDGER = '.claude/projects/-home-ana-src-ledger';

// --- What today's agents write beyond the earlier shapes.

// The Claude Code session's folder, which the hashed Gemini folder is named after.
const ATLAS = '/home/ines/src/atlas';
const LATER_COPILOT_ID = '7e2f0a9b-1111-4c2d-8e3f-405162738495';
// Cursor spells a project's path with hyphens for every other character.
const cursorSlug = (home: string) => `${home.replace(/[^A-Za-z0-9]+/g, '-').replace(/^-+|-+$/g, '')}-src-game-engine`;

// --- Agents that keep databases, and Aider's history.

const GOOSE_LEGACY = '.local/share/goose/sessions/20240101_120000.jsonl';
const AIDER_HISTORY = 'projects/cli-tool/.aider.chat.history.md';
const AIDER_FIRST_RUN = '# aider chat started at 2026-04-01 09:00:00\n\n#### an earlier question\n\nAn earlier answer.\n\n';

// --- Editor extensions and the other file-based agents.

const CLINE_TASKS = '.config/Code/User/globalStorage/saoudrizwan.claude-dev/tasks';
const ROO_TASK = '.config/VSCodium/User/globalStorage/rooveterinaryinc.roo-cline/tasks/0198a0b1-c2d3-7e4f';
const CLINE_SDK = '.cline/data/sessions/1760000100000';
// The same task before its migration, left behind in the editor's folder.
const CLINE_MIGRATED_COPY = `${CLINE_TASKS}/1760000100000/api_conversation_history.json`;
// What the editor extensions keep beside a task and Continue beside its sessions.
const NOT_SOURCES = [`${CLINE_TASKS}/1760000000000/ui_messages.json`, '.continue/sessions/sessions.json'];

// --- The newer command-line agents.

const GPTME_LOG = '.local/share/gptme/logs/2026-03-11-tidy-quiet-otter';
const VIBE_LOG = '.vibe/logs/session/session_20260402_080000_7c1d2e3f';
const GROK_LOG = '.grok/sessions/-home-u-engine/0198c0de-1111-7222-8333-444455556666';
const KIRO_ID = '0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9';
const OPENCLAUDE_ID = '4e5f6a7b-8c9d-4e0f-a1b2-c3d4e5f6a7b8';
const OPENCLAUDE_PROJECT = '.openclaude/projects/-home-u-api';
// Files beside the newer agents' logs that are no sources of their own.
const CLI_NOT_SOURCES = [
  `${OPENCLAUDE_PROJECT}/${OPENCLAUDE_ID}/subagents/agent-a1.jsonl`,
  `${GROK_LOG}/updates.jsonl`,
  `${GPTME_LOG}/other.jsonl`,
  `${VIBE_LOG}/extra.jsonl`,
  '.codewhale/sessions/checkpoints/latest.json',
];

export const HOMES: AgentHome[] = [
  {
    name: 'current',
    title: 'logs in the shapes the agents write today',
    setup: (home) => {
      // The shorter transcript beside the full one: its first steps only.
      write(home, `${ANTIGRAVITY_LOGS}/transcript.jsonl`, fixture('antigravity/steps.jsonl').split('\n').slice(0, 3).join('\n') + '\n');
      mkdirSync(join(home, '.copilot'), { recursive: true });
      writeCopilotStore(join(home, '.copilot', 'session-store.db'), CURRENT_COPILOT_ID, COPILOT_STORE_ONLY_ID);
    },
    // Antigravity lists its fuller transcript; Copilot a session from its event log.
    notListed: (home) => [join(home, ANTIGRAVITY_LOGS, 'transcript.jsonl'), `copilot://${CURRENT_COPILOT_ID}`],
    unfound: ['storeonlyword'],
  },
  {
    name: 'later',
    title: 'what the agents write beyond the earlier shapes',
    setup: (home) => {
      // A Cursor sub-agent's transcript belongs to its parent and is not listed.
      write(home, `.cursor/projects/${cursorSlug(home)}/agent-transcripts/a1/subagents/child.jsonl`, fixture('cursor/transcript.jsonl'));
      mkdirSync(join(home, '.local/share/opencode'), { recursive: true });
      writeOpenCodeDb(join(home, '.local/share/opencode/opencode.db'), JSON.parse(fixture('opencode/failed-tool.json')));
      // The older JSON storage beside the database: its own session, and a
      // copy of one the database holds, which is listed from the database only.
      cpSync(new URL('opencode/storage', fixtures), join(home, '.local/share/opencode/storage'), { recursive: true });
      write(home, '.local/share/opencode/storage/session/prj_api/ses_migrate01.json', '{"id":"ses_migrate01","title":"Stale copy","time":{"updated":1}}');
    },
    notListed: (home) => [join(home, `.cursor/projects/${cursorSlug(home)}/agent-transcripts/a1/subagents/child.jsonl`), 'opencode-storage://prj_api/ses_migrate01'],
  },
  {
    name: 'databases',
    title: 'the database agents and Aider',
    setup: (home) => {
      writeAgentDatabases(home, fixtures.pathname);
      write(home, AIDER_HISTORY, AIDER_FIRST_RUN + fixture('aider/.aider.chat.history.md'));
    },
    // Each Aider run is a source of its own; the Hermes chain is one, by its first session.
    listedBesides: 1,
    listedPerAgent: { aider: 2, hermes: 1 },
    chipsFirst: ['goose', 'aider'],
  },
  {
    name: 'files',
    title: 'the editor extensions and other file-based agents',
    setup: (home) => {
      write(home, 'work/pyapp/.aider.chat.history.md', fixture('aider/headerless.md'));
      const aiderTime = new Date('2026-03-04T05:06:07.000Z');
      utimesSync(join(home, 'work/pyapp/.aider.chat.history.md'), aiderTime, aiderTime);
      write(home, CLINE_MIGRATED_COPY, '[{"role":"user","content":"<task>Add a --dry-run flag legacyonlyword</task>","ts":1760000100000}]');
      for (const relative of NOT_SOURCES) write(home, relative, '[]');
    },
    // A migrated Cline task is listed only from the newer store.
    notListed: (home) => [CLINE_MIGRATED_COPY, ...NOT_SOURCES].map((relative) => join(home, relative)),
    unfound: ['legacyonlyword'],
    chipsFirst: ['cline'],
  },
  {
    name: 'cli',
    title: 'the newer command-line agents',
    setup: (home) => {
      for (const relative of CLI_NOT_SOURCES) write(home, relative, '{"type":"user","message":{"role":"user","content":"besideword"}}\n');
    },
    notListed: (home) => CLI_NOT_SOURCES.map((relative) => join(home, relative)),
    unfound: ['besideword'],
    chipsFirst: ['gptme', 'vibe', 'grok', 'iflow', 'kiro', 'openclaude', 'qoder', 'ohmypi', 'deepseek-tui'],
  },
  {
    name: 'editors',
    title: "the editors' chat stores and TRAE CLI",
    setup: (home) => {
      // An older snapshot of the session the operation log holds, and the
      // editor's own state beside the chats.
      write(home, `${VSCODE_WORKSPACE}/chatSessions/${VSCODE_LOG_ID}.json`, '{"version":3,"sessionId":"x","requests":[{"message":{"text":"staleonlyword"},"response":[]}]}');
      write(home, `${VSCODE_WORKSPACE}/state.vscdb`, 'not a chat');
      mkdirSync(join(home, '.local/share/kilo'), { recursive: true });
      writeOpenCodeDb(join(home, '.local/share/kilo/kilo.db'), JSON.parse(fixture('kilo/ses_kilo01.json')));
    },
    notListed: (home) => [`${VSCODE_WORKSPACE}/chatSessions/${VSCODE_LOG_ID}.json`, `${VSCODE_WORKSPACE}/state.vscdb`, `${VSCODE_WORKSPACE}/workspace.json`].map((relative) => join(home, relative)),
    unfound: ['staleonlyword'],
    chipsFirst: ['vscode-copilot'],
  },
];


export const ROWS: AgentRow[] = [
  // A session named by the user and holding slash commands.
  {
    name: 'Claude Code named session',
    agent: 'claude-code',
    home: 'current',
    file: { relative: `${CLAUDE_LEDGER}/7d0c4e2a-1111-4b2c-9d3e-5f6a7b8c9d0e.jsonl`, content: fixture('claude-code/slash-commands.jsonl') },
    cached: { title: 'Ledger import bug', message_count: 6 },
  },
  // Records with no timestamp at all: dated by the file, exported after a restart.
  {
    name: 'Claude Code undated session',
    agent: 'claude-code',
    home: 'current',
    file: {
      relative: `${CLAUDE_LEDGER}/0f1e2d3c-2222-4a5b-8c7d-6e5f4a3b2c1d.jsonl`,
      content:
        [
          { type: 'user', cwd: '/home/ana/src/ledger', message: { role: 'user', content: 'Sketch the monthly report layout' } },
          { type: 'assistant', message: { role: 'assistant', content: [{ type: 'text', text: 'Three sections: totals, categories, trends.' }] } },
        ]
          .map((record) => JSON.stringify(record))
          .join('\n') + '\n',
      modified: UNDATED_CLAUDE_TIME,
    },
    cached: { title: 'Sketch the monthly report layout', started_at: '2025-06-01T12:30:00.000Z', updated_at: '2025-06-01T12:30:00.000Z' },
    exported: { tools: false, afterRestart: true, namePrefix: '2025-06-01-claude-code-', contains: ['- **Started:** 2025-06-01T12:30:00.000Z'] },
  },
  // A rollout with tool outputs and replies recorded twice.
  {
    name: 'Codex rollout',
    agent: 'codex',
    home: 'current',
    file: { relative: '.codex/sessions/2026/01/12/rollout-2026-01-12T09-00-00-current.jsonl', content: fixture('codex/rollout-2026-01-12T09-00-00-current.jsonl') },
    cached: { title: 'Rename the config loader and run the tests', message_count: 16, user_message_count: 3 },
    searches: [
      { query: 'passing', hits: ['codex-7'] },
      // Search matches prefixes: "Renamed" is in the reply alone, not in "Rename".
      { query: 'Renamed', hits: ['codex-10'] },
      { query: 'Updated', hits: ['codex-5'] },
    ],
    shows: ['late output', 'Success. Updated the following files'],
    showsOnce: ['all 12 tests pass'],
  },
  {
    name: 'Cursor undated transcript',
    agent: 'cursor',
    home: 'current',
    file: { relative: '.cursor/projects/home-ana-release/agent-transcripts/7a1b2c3d.jsonl', content: fixture('cursor/blocks.jsonl'), modified: UNDATED_CURSOR_TIME },
    // Dated by its file, not by 1970.
    cached: { started_at: UNDATED_CURSOR_TIME.toISOString() },
    cachedMessages: {
      'cursor-1': { role: 'tool', text: expect.stringContaining('gh run view --log') },
      'cursor-2': { role: 'assistant', text: 'Checking the job log.\nLook at the job log.' },
      'cursor-3': { role: 'tool', text: expect.stringContaining('error: token expired') },
    },
    searches: [{ query: 'expired', hits: ['cursor-3'] }],
    shows: ['error: token expired'],
    exported: { tools: true, contains: ['error: token expired'] },
  },
  {
    name: 'Kimi Code think parts',
    agent: 'kimi',
    home: 'current',
    file: { relative: '.kimi-code/sessions/4f3e2d1c/s-recipes/agents/main/wire.jsonl', content: fixture('kimi/think-parts.jsonl') },
    cachedMessages: {
      'kimi-1': { role: 'assistant', text: 'A glob over recipes/ will do.' },
      'kimi-7': { role: 'tool', text: '120 recipes/soup.md\nBash' },
    },
    searches: [{ query: 'over', hits: ['kimi-1'] }],
    shows: ['A glob over recipes/ will do.'],
    // Thinking is never exported.
    exported: { tools: true, contains: ['120 recipes/soup.md'] },
  },
  {
    name: 'Gemini CLI thoughts and results',
    agent: 'gemini',
    home: 'current',
    file: { relative: '.gemini/tmp/abc123/chats/session-2026-02-01T12-00-g-thoughts.jsonl', content: fixture('gemini/thoughts-results.jsonl') },
    cachedMessages: {
      'gemini-1': { text: expect.stringContaining('The date test lives in tests/date.test.ts.') },
      'gemini-2': { role: 'tool', text: expect.stringMatching(/^Output: 1 failed\nExit Code: 1\n/), failed: 1, exit_code: 1 },
    },
    searches: [{ query: 'failed', hits: ['gemini-2'] }],
    shows: ['1 failed'],
    exported: { tools: true, contains: ['1 failed'] },
  },
  {
    name: 'OpenClaw tool calls',
    agent: 'openclaw',
    home: 'current',
    file: { relative: '.openclaw/agents/main/sessions/oc-2.jsonl', content: fixture('openclaw/tool-calls.jsonl') },
    cachedMessages: {
      'openclaw-1': { role: 'tool', text: expect.stringContaining('make site') },
      'openclaw-4': { role: 'tool', text: 'built 12 pages\nrun_terminal' },
    },
    searches: [{ query: 'notes', hits: ['openclaw-6'] }],
    shows: ['edit_file'],
    exported: { tools: true, contains: ['built 12 pages'] },
  },
  // The conversation folder holds both transcripts; the fuller one is the source.
  {
    name: 'Antigravity full transcript',
    agent: 'antigravity',
    home: 'current',
    file: { relative: `${ANTIGRAVITY_LOGS}/transcript_full.jsonl`, content: fixture('antigravity/steps.jsonl') },
    cachedMessages: {
      'antigravity-0': { role: 'user', text: 'Summarise the notes folder.' },
      'antigravity-4': { text: expect.stringContaining('1: groceries') },
    },
    searches: [{ query: 'groceries', hits: ['antigravity-4'] }],
    // The settings notes and the request wrapper are gone from the user text.
    unfound: ['setting', 'USER_REQUEST'],
    shows: ['1: groceries'],
    exported: { tools: true, contains: ['1: groceries'] },
  },
  // The event log shares its session with the session store, whose copy adds nothing.
  {
    name: 'Copilot CLI event log',
    agent: 'copilot',
    home: 'current',
    file: { relative: `.copilot/session-state/${CURRENT_COPILOT_ID}/events.jsonl`, content: fixture(`copilot/session-state/${CURRENT_COPILOT_ID}/events.jsonl`) },
    cachedMessages: {
      'copilot-4': { role: 'tool', text: expect.stringContaining('return sum.toFixed(2)') },
      'copilot-6': { text: expect.stringContaining('round the sum once instead') },
    },
    searches: [{ query: 'passed', hits: ['copilot-7'] }],
    shows: ['12 passed'],
    exported: { tools: true, contains: ['12 passed'] },
  },
  {
    name: 'Copilot CLI session only in the store',
    agent: 'copilot',
    home: 'current',
    source: () => `copilot://${COPILOT_STORE_ONLY_ID}`,
    cached: { agent: 'copilot', message_count: 2 },
    searches: [{ query: 'greeting', hits: [], among: true, alone: true }],
  },

  {
    name: 'Claude Code notes and errors',
    agent: 'claude-code',
    home: 'later',
    file: { relative: '.claude/projects/-home-ines-src-atlas/4f1e2d3c-0000-4b5a-8c7d-112233445566.jsonl', content: fixture('claude-code/notes-and-errors.jsonl') },
    cached: { title: 'Why do the atlas tiles render upside down?', user_message_count: 3, updated_at: '2026-02-10T09:11:30.000Z' },
    searches: [{ query: 'Overloaded', hits: ['claude-5'], among: true }],
    listedUnder: 'atlas',
    drawn: {
      until: 'claude-8',
      messages: [
        { id: 'claude-0', role: 'system', contains: 'Caveat' },
        { id: 'claude-1', role: 'user', contains: '/model opus', lacks: 'command-name' },
        { id: 'claude-6', role: 'system', contains: 'being continued' },
      ],
    },
  },
  {
    name: 'Codex web searches, local shell and errors',
    agent: 'codex',
    home: 'later',
    file: { relative: '.codex/sessions/2026/03/01/rollout-2026-03-01T10-00-00-tools.jsonl', content: fixture('codex/rollout-2026-03-01T10-00-00-tools.jsonl') },
    cached: { title: 'Find the tile projection docs and run the tests' },
    searches: [{ query: 'disconnected', hits: ['codex-8'], among: true }],
    listedUnder: 'atlas',
    exported: { tools: false },
  },
  {
    name: 'Cursor request with its project folder',
    agent: 'cursor',
    home: 'later',
    file: { relative: (home) => `.cursor/projects/${cursorSlug(home)}/agent-transcripts/a1.jsonl`, content: fixture('cursor/user-query.jsonl') },
    cached: { title: 'Why does the physics step jitter at 144 Hz?' },
    searches: [{ query: 'jitter', hits: ['cursor-0'], among: true }],
    listedUnder: 'src-game-engine',
  },
  {
    name: 'Antigravity metadata and generic steps',
    agent: 'antigravity',
    home: 'later',
    file: { relative: '.gemini/antigravity/brain/9a8b7c6d-0000-4e1f-8a2b-3c4d5e6f7a8b/.system_generated/logs/transcript.jsonl', content: fixture('antigravity/riders.jsonl') },
    cached: { title: 'Show the disk usage of /tmp' },
    searches: [{ query: 'summarizes', hits: ['antigravity-5'], among: true }],
    listedUnder: 'Unknown project',
  },
  {
    name: 'DeepSeek Harness dispatched calls and failed turns',
    agent: 'dsh',
    home: 'later',
    file: { relative: '.dsh/sessions/ledger-0001/session.v1.jsonl', content: fixture('dsh/dispatch.v1.jsonl') },
    cached: { title: 'Total the March invoices' },
    searches: [{ query: 'credential', hits: ['dsh-9'], among: true }],
    listedUnder: 'ledger',
  },
  // An older session whose wire log holds only turn marks: the conversation is in context.jsonl.
  {
    name: 'Kimi Code older session with its conversation beside the wire log',
    agent: 'kimi',
    home: 'later',
    file: { relative: '.kimi/sessions/7c1d0e2f/a0b1c2d3/wire.jsonl', content: fixture('kimi/older-marks/wire.jsonl') },
    sidecar: { relative: '.kimi/sessions/7c1d0e2f/a0b1c2d3/state.json', content: fixture('kimi/older-marks/state.json') },
    context: { relative: '.kimi/sessions/7c1d0e2f/a0b1c2d3/context.jsonl', content: fixture('kimi/older-marks/context.jsonl') },
    cached: { title: 'Implement Kimi provider', started_at: '2026-02-02T02:40:00.000Z', message_count: 5 },
    searches: [{ query: 'Rust', hits: ['kimi-4'] }, { query: 'Add a Kimi provider', hits: ['kimi-0'], among: true }],
    shows: ['The provider registry is in Rust.'],
    exported: { tools: true, contains: ['src/providers/mod.rs'] },
  },
  {
    name: 'DeepSeek Harness version 4 dispatch records',
    agent: 'dsh',
    home: 'later',
    file: { relative: '.dsh/sessions/ledger-0004/session.v4.jsonl', content: fixture('dsh/session.v4.jsonl') },
    cached: { title: 'Where is the total computed?' },
    searches: [{ query: 'ZeroDivisionError', hits: ['dsh-5'] }, { query: 'limited', hits: ['dsh-9'] }],
    showsOnce: ['rate limited'],
    exported: { tools: true, contains: ['b.ts:9'] },
  },
  // An older wire log with its state.json; it ends with a line stamped before its first.
  {
    name: 'Kimi Code older wire log',
    agent: 'kimi',
    home: 'later',
    file: { relative: '.kimi/sessions/3f2a1b0c/9b1c2d3e/wire.jsonl', content: fixture('kimi/older-wire.jsonl') },
    sidecar: { relative: '.kimi/sessions/3f2a1b0c/9b1c2d3e/state.json', content: JSON.stringify({ title: 'Flaky test triage', isCustomTitle: true, workDir: '/home/kai/api' }) },
    cached: { title: 'Flaky test triage', started_at: '2026-01-01T10:00:00.000Z', updated_at: '2026-01-01T10:25:07.000Z' },
    searches: [{ query: 'passed', hits: ['kimi-3'], among: true }],
    listedUnder: 'api',
    drawn: {
      until: 'kimi-5',
      messages: [
        { id: 'kimi-4', role: 'assistant', time: '2026-01-01T10:00:07.000Z' },
        { id: 'kimi-5', time: '2026-01-01T10:25:07.000Z' },
      ],
    },
    exported: { tools: false, contains: ['Flaky test triage'] },
  },
  // In a folder named by the hash of a directory another agent's session records.
  {
    name: 'Gemini CLI chat in a hashed folder',
    agent: 'gemini',
    home: 'later',
    file: { relative: `.gemini/tmp/${sha256(ATLAS)}/chats/session-2025-01-16T18-34-a1b2c3d4.json`, content: fixture('gemini/session-doc.json') },
    cached: { title: 'Rename the config loader and update callers', project: 'atlas' },
    searches: [{ query: 'cancelled', hits: ['gemini-5'], among: true }],
    listedUnder: 'atlas',
  },
  {
    name: 'Gemini CLI chat in a folder that records its project',
    agent: 'gemini',
    home: 'later',
    file: { relative: '.gemini/tmp/maps/chats/session-2025-01-17T09-00-e5f6a7b8.json', content: fixture('gemini/session-doc.json').replace('Rename the config loader', 'Rename the tile loader') },
    sidecar: { relative: '.gemini/tmp/maps/.project_root', content: '/home/u/src/maps\n' },
    cached: { title: 'Rename the tile loader and update callers' },
    searches: [{ query: 'tile loader', hits: ['gemini-0'], among: true }],
    listedUnder: 'maps',
  },
  // Refusals, API errors without a message, failed calls and the caveat as injected context.
  {
    name: 'Claude Code refusals and failed calls',
    agent: 'claude-code',
    home: 'later',
    file: { relative: '.claude/projects/-home-mara-src-orbit/7c1e0000-0000-4a1b-8c2d-3e4f5a6b7c8d.jsonl', content: fixture('claude-code/refusals-and-failures.jsonl') },
    cached: { title: 'Fixing the orbit propagator', user_message_count: 1, updated_at: '2026-04-02T08:00:14.000Z' },
    cachedMessages: {
      'claude-6': { role: 'tool', failed: 1, exit_code: 1 },
      'claude-8': { role: 'tool', failed: 1, exit_code: null },
      'claude-9': { role: 'system', text: 'Refused for policy reasons.', failed: 0 },
    },
    searches: [{ query: 'policy', hits: ['claude-9'], among: true }],
    listedUnder: 'orbit',
    drawn: {
      until: 'claude-11',
      messages: [
        { id: 'claude-3', role: 'user', contains: '/review --strict src/orbit.ts', lacks: 'numeric drift' },
        { id: 'claude-6', contains: 'Exit code 1' },
        { id: 'claude-8', contains: 'Failed' },
        { id: 'claude-10', role: 'system', contains: 'API error', lacks: 'headers' },
      ],
    },
    // The caveat, injected context, is left out.
    exported: { tools: true, contains: ['Refused for policy reasons.', 'Review the file for numeric drift.'] },
  },
  {
    name: 'Codex reasoning only in events',
    agent: 'codex',
    home: 'later',
    file: { relative: '.codex/sessions/2025/06/01/rollout-2025-06-01T08-00-00-event-reasoning.jsonl', content: fixture('codex/rollout-2025-06-01T08-00-00-event-reasoning.jsonl') },
    cached: { title: 'why?' },
    cachedMessages: { 'codex-4': { role: 'tool', failed: 1, exit_code: 101 } },
    searches: [{ query: 'propagator', hits: ['codex-2'], among: true }],
    listedUnder: 'orbit',
    drawn: { until: 'codex-7', messages: [{ id: 'codex-0', role: 'system', contains: 'approval_policy: on-request', lacks: '<cwd>' }] },
  },
  {
    name: 'Gemini CLI shell reports',
    agent: 'gemini',
    home: 'later',
    file: { relative: '.gemini/tmp/orbit/chats/session-2026-05-01T10-00-5d2a0000.json', content: fixture('gemini/shell-results.json') },
    cached: { title: 'ls' },
    cachedMessages: { 'gemini-1': { role: 'tool', failed: 1, exit_code: 2 } },
    searches: [{ query: 'PGID', hits: ['gemini-1'], among: true }],
    listedUnder: 'orbit',
    exported: { tools: true, contains: ['Exit Code: 2'] },
  },
  {
    name: 'Copilot CLI session errors',
    agent: 'copilot',
    home: 'later',
    file: { relative: `.copilot/session-state/${LATER_COPILOT_ID}/events.jsonl`, content: fixture(`copilot/session-state/${LATER_COPILOT_ID}/events.jsonl`) },
    cached: { title: 'Export the invoices as CSV' },
    searches: [{ query: 'allowance', hits: ['copilot-1'], among: true }],
    listedUnder: 'invoice-tool',
  },
  {
    name: 'OpenCode failed tool',
    agent: 'opencode',
    home: 'later',
    source: () => 'opencode://ses_migrate01',
    searches: [{ query: 'ECONNREFUSED', hits: ['opencode-msg_02-tool-0'], among: true }],
  },
  {
    name: 'OpenCode session in the older JSON storage',
    agent: 'opencode',
    home: 'later',
    source: () => 'opencode-storage://prj_shop/ses_store01',
    cached: { title: 'Price rounding', project: 'shop' },
    searches: [{ query: 'halfpennies', hits: ['opencode-msg_s2'] }],
    usage: { input: 210, output: 32 },
    exported: { tools: true, contains: ['toFixed(3)'] },
  },

  {
    name: 'Goose database',
    agent: 'goose',
    home: 'databases',
    source: () => 'goose://20260501_1',
    searches: [{ query: 'passes', hits: ['goose-8'] }],
    shows: ['the test now passes'],
    exported: { tools: true, contains: ['1 failed'] },
  },
  {
    name: 'Goose older file',
    agent: 'goose',
    home: 'databases',
    file: { relative: GOOSE_LEGACY, content: fixture('goose/legacy.jsonl') },
    searches: [{ query: 'three', hits: ['goose-1'] }],
    shows: ['There are three files.'],
    exported: { tools: true, contains: ['list the files here'] },
  },
  // A compression chain, listed by its first session.
  {
    name: 'Hermes Agent chain',
    agent: 'hermes',
    home: 'databases',
    source: () => 'hermes://20260501_090000_a1b2c3',
    cached: { title: 'Tidy the docs', project: 'hermes-app' },
    searches: [{ query: 'tidied', hits: ['hermes-4'] }],
    shows: ['Two docs; README tidied.'],
    exported: { tools: true, contains: ['a.md'] },
  },
  // A project found through Crush's registry.
  {
    name: 'Crush',
    agent: 'crush',
    home: 'databases',
    source: () => 'crush://c0ffee00-0000-4000-8000-000000000001',
    cached: { project: 'crush-app' },
    searches: [{ query: 'clock', hits: ['crush-4'] }],
    shows: ['fixed with a fake clock'],
    exported: { tools: true, contains: ['FAIL timer_test.go'] },
  },
  // A zstd thread.
  {
    name: 'Zed',
    agent: 'zed',
    home: 'databases',
    source: () => 'zed://5f2b0000-0000-4000-8000-000000000001',
    searches: [{ query: 'compressed', hits: ['zed-4'] }],
    shows: ['It stores threads as compressed JSON.'],
    exported: { tools: true, contains: ['pub struct ThreadsDatabase'] },
  },
  // The second run of a project's history.
  {
    name: 'Aider second run',
    agent: 'aider',
    home: 'databases',
    source: (home) => `aider://${Buffer.byteLength(AIDER_FIRST_RUN)}/${join(home, AIDER_HISTORY)}`,
    cached: { project: 'cli-tool', title: 'add a --verbose flag and print the config when it is set' },
    searches: [{ query: 'banner', hits: ['aider-5'] }],
    shows: ['Only the banner.'],
    exported: { tools: true, contains: ['add_argument'] },
  },

  {
    name: 'Cline task folder',
    agent: 'cline',
    home: 'files',
    file: { relative: `${CLINE_TASKS}/1760000000000/api_conversation_history.json`, content: fixture('cline/api_conversation_history.json') },
    searches: [{ query: 'sleep', hits: ['cline-3'] }],
    shows: ['Let me read the test first.'],
    exported: { tools: true, contains: ['await sleep(100)'] },
  },
  {
    name: 'Cline session store',
    agent: 'cline',
    home: 'files',
    file: { relative: `${CLINE_SDK}/1760000100000.messages.json`, content: fixture('cline/sdk/1760000100000.messages.json') },
    sidecar: {
      relative: `${CLINE_SDK}/1760000100000.json`,
      content: '{"session_id":"1760000100000","started_at":"2025-10-09T09:00:00.000Z","cwd":"/home/ana/deploy","metadata":{"title":"Dry-run deploys","migratedFromLegacyTask":true}}',
    },
    cached: { title: 'Dry-run deploys' },
    searches: [{ query: 'srv', hits: ['cline-2'] }],
    shows: ['Added the flag'],
    exported: { tools: true, contains: ['rsync -a dist/ host:/srv'] },
  },
  {
    name: 'Roo Code task folder',
    agent: 'roo-code',
    home: 'files',
    file: { relative: `${ROO_TASK}/api_conversation_history.json`, content: fixture('roo-code/api_conversation_history.json') },
    sidecar: {
      relative: `${ROO_TASK}/history_item.json`,
      content: '{"id":"0198a0b1-c2d3-7e4f","ts":1760001000000,"task":"Retry uploads","workspace":"/home/ana/uploader","mode":"code"}',
    },
    cached: { title: 'Retry uploads', project: 'uploader' },
    searches: [{ query: 'attempts', hits: ['roo-code-4'] }],
    shows: ['three attempts'],
    exported: { tools: true, contains: ['Changes applied.'] },
  },
  {
    name: 'Pi',
    agent: 'pi',
    home: 'files',
    file: { relative: '.pi/agent/sessions/--home-ana-auth-service--/2026-05-01T09-00-00-000Z_0b7e1c7a.jsonl', content: fixture('pi/2026-05-01T09-00-00-000Z_3f6c.jsonl') },
    searches: [{ query: 'failing', hits: ['pi-4'] }],
    shows: ['session.ts caches the old token'],
    exported: { tools: true, contains: ['1 failing'] },
  },
  {
    name: 'Qwen Code',
    agent: 'qwen',
    home: 'files',
    file: { relative: '.qwen/projects/-home-ana-ci-tools/chats/5b2f0d9e-1c3a-4e7b-9f00-0000000000a1.jsonl', content: fixture('qwen/5b2f0d9e-1c3a-4e7b-9f00-0000000000a1.jsonl') },
    searches: [{ query: 'unused', hits: ['qwen-3'] }],
    shows: ['Lint fails on three unused imports.'],
    exported: { tools: true, contains: ['lint: 3 errors'] },
  },
  {
    name: 'Factory Droid',
    agent: 'droid',
    home: 'files',
    file: { relative: '.factory/sessions/-home-ana-web-app/9a1d3c4e-5f60-4a7b-8c9d-0e1f2a3b4c5d.jsonl', content: fixture('droid/9a1d3c4e-5f60-4a7b-8c9d-0e1f2a3b4c5d.jsonl') },
    searches: [{ query: 'returnTo', hits: ['droid-4'] }],
    shows: ['is read before the query is parsed'],
    exported: { tools: true, contains: ['Running the tests.'] },
  },
  {
    name: 'Pi with its replies\' usage',
    agent: 'pi',
    home: 'files',
    file: { relative: '.pi/agent/sessions/--home-u-pi-app--/2026-05-12T01-02-00-000Z_s1.jsonl', content: fixture('pi/usage.jsonl') },
    usage: { input: 12, output: 7 },
  },
  {
    name: 'Qwen Code after a rewind',
    agent: 'qwen',
    home: 'files',
    file: { relative: '.qwen/projects/-tmp-new-project/chats/019f0000-0000-7000-8000-000000000004.jsonl', content: fixture('qwen/019f0000-0000-7000-8000-000000000004.jsonl') },
    cached: { project: 'new-project' },
    unfound: ['Discarded'],
    usage: { input: 20, output: 4 },
  },
  {
    name: 'Factory Droid stream-json with an error',
    agent: 'droid',
    home: 'files',
    file: { relative: '.factory/sessions/-tmp/d1.jsonl', content: fixture('droid/stream-error.jsonl') },
    searches: [{ query: 'FACTORY_API_KEY', hits: ['droid-2'] }],
    usage: { input: 10, output: 5 },
  },
  {
    name: 'Hermes Agent older file with its folder in the model settings',
    agent: 'hermes',
    home: 'files',
    file: { relative: '.hermes/sessions/session_20260429_hermes_cfg.json', content: fixture('hermes/older-model-config.json') },
    cached: { project: 'history-notes' },
    listedUnder: 'history-notes',
  },
  // A history that begins with prompts, without a run header: one run, dated by the file.
  {
    name: 'Aider history without a run header',
    agent: 'aider',
    home: 'files',
    source: (home) => `aider://0/${join(home, 'work/pyapp/.aider.chat.history.md')}`,
    cached: { title: 'rename the cli entry point', project: 'pyapp', started_at: '2026-03-04T05:06:07.000Z' },
    searches: [{ query: 'console', hits: ['aider-2', 'aider-4'] }],
    exported: { tools: true, contains: ['cli:main'] },
  },
  {
    name: 'Continue',
    agent: 'continue',
    home: 'files',
    file: { relative: '.continue/sessions/3c1a7f00-2b4d-4e6f-8a9b-1c2d3e4f5a6b.json', content: fixture('continue/3c1a7f00-2b4d-4e6f-8a9b-1c2d3e4f5a6b.json') },
    searches: [{ query: 'OrderedDict', hits: ['continue-4'] }],
    shows: ['It drops the oldest key'],
    exported: { tools: true, contains: ['popitem'] },
  },
  {
    name: 'Amp',
    agent: 'amp',
    home: 'files',
    file: { relative: '.local/share/amp/threads/T-7d0c2b1e-4f3a-4b5c-9d8e-7f6a5b4c3d2e.json', content: fixture('amp/T-7d0c2b1e-4f3a-4b5c-9d8e-7f6a5b4c3d2e.json') },
    searches: [{ query: 'cached', hits: ['amp-4'] }],
    shows: ['Copy package files before the sources'],
    exported: { tools: true, contains: ['COPY . .'] },
  },
  // The newer command-line agents, each with the file beside its log that names it.
  {
    name: 'gptme with its config',
    agent: 'gptme',
    home: 'cli',
    file: { relative: `${GPTME_LOG}/conversation.jsonl`, content: fixture('gptme/conversation.jsonl') },
    sidecar: { relative: `${GPTME_LOG}/config.toml`, content: fixture('gptme/config.toml') },
    cached: { title: 'Count the Q1 rows', project: 'reports' },
    searches: [{ query: 'permission', hits: ['gptme-6'] }],
    unfound: ['helpful'],
    shows: ['permission denied: notes.md'],
    usage: { input: 9000, output: 130 },
    exported: { tools: true, contains: ['permission denied: notes.md'] },
  },
  {
    name: 'Mistral Vibe with its meta',
    agent: 'vibe',
    home: 'cli',
    file: { relative: `${VIBE_LOG}/messages.jsonl`, content: fixture('vibe/messages.jsonl') },
    sidecar: { relative: `${VIBE_LOG}/meta.json`, content: fixture('vibe/meta.json') },
    cached: { title: 'Rename the helper', project: 'tools', started_at: '2026-04-02T08:00:00.000Z', updated_at: '2026-04-02T08:05:00.000Z' },
    searches: [{ query: 'Renamed', hits: ['vibe-4'] }],
    unfound: ['project_context'],
    usage: { input: 5100, output: 320 },
  },
  {
    name: 'Grok with its summary',
    agent: 'grok',
    home: 'cli',
    file: { relative: `${GROK_LOG}/chat_history.jsonl`, content: fixture('grok/chat_history.jsonl') },
    sidecar: { relative: `${GROK_LOG}/summary.json`, content: fixture('grok/summary.json') },
    cached: { title: 'Fix the red build', project: 'engine' },
    searches: [{ query: 'header', hits: ['grok-6'] }],
    unfound: ['brief'],
    shows: ['A missing header breaks it.'],
    exported: { tools: true, contains: ['make: *** [all] Error 2'] },
  },
  {
    name: 'iFlow CLI streaming snapshots',
    agent: 'iflow',
    home: 'cli',
    file: { relative: '.iflow/projects/-home-u-shop/session-5d4c3b2a-1e0f-4a9b-8c7d-6e5f4a3b2c1d.jsonl', content: fixture('iflow/session-5d4c3b2a-1e0f-4a9b-8c7d-6e5f4a3b2c1d.jsonl') },
    cached: { project: 'shop', message_count: 7 },
    searches: [{ query: 'cart', hits: ['iflow-4'] }],
    usage: { input: 1200, output: 15 },
  },
  {
    name: 'Kiro CLI with its session file',
    agent: 'kiro',
    home: 'cli',
    file: { relative: `.kiro/sessions/cli/${KIRO_ID}.jsonl`, content: fixture(`kiro/${KIRO_ID}.jsonl`) },
    sidecar: { relative: `.kiro/sessions/cli/${KIRO_ID}.json`, content: fixture(`kiro/${KIRO_ID}.json`) },
    cached: { title: 'Read the source', project: 'rusty', started_at: '2026-05-17T10:00:00.000Z' },
    searches: [{ query: 'exists', hits: ['kiro-6'] }],
    shows: ['No such file'],
  },
  {
    name: 'OpenClaude',
    agent: 'openclaude',
    home: 'cli',
    file: { relative: `${OPENCLAUDE_PROJECT}/${OPENCLAUDE_ID}.jsonl`, content: fixture(`openclaude/${OPENCLAUDE_ID}.jsonl`) },
    cached: { project: 'api' },
    searches: [{ query: 'fixing', hits: ['claude-4'] }],
    usage: { input: 1900, output: 70 },
    exported: { tools: true, contains: ['1 failing'] },
  },
  {
    name: 'Qoder CLI',
    agent: 'qoder',
    home: 'cli',
    file: { relative: '.qoder/projects/-home-u-site/6a7b8c9d-0e1f-4a2b-9c3d-4e5f6a7b8c9d.jsonl', content: fixture('qoder/6a7b8c9d-0e1f-4a2b-9c3d-4e5f6a7b8c9d.jsonl') },
    cached: { project: 'site' },
    searches: [{ query: 'empty', hits: ['claude-4'] }],
    usage: { input: 900, output: 40 },
  },
  {
    name: 'DeepSeek TUI under its later name',
    agent: 'deepseek-tui',
    home: 'cli',
    file: { relative: '.codewhale/sessions/9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a.json', content: fixture('deepseek-tui/9f8e7d6c-5b4a-4392-8170-6f5e4d3c2b1a.json') },
    cached: { title: 'Trim the log output', project: 'daemon' },
    searches: [{ query: 'E0425', hits: ['deepseek-tui-6'] }],
    exported: { tools: true, contains: ['cannot find value'] },
  },
  // Newer Qoder CLI builds keep every project's sessions in one flat folder.
  {
    name: 'Qoder CLI in the shared client cache',
    agent: 'qoder',
    home: 'cli',
    file: { relative: '.config/Qoder/SharedClientCache/cli/projects/6a7b8c9d-0e1f-4a2b-9c3d-000000000002.jsonl', content: fixture('qoder/6a7b8c9d-0e1f-4a2b-9c3d-4e5f6a7b8c9d.jsonl') },
    cached: { project: 'site' },
    usage: { input: 900, output: 40 },
  },
  {
    name: 'Oh My Pi with its title line',
    agent: 'ohmypi',
    home: 'cli',
    file: { relative: '.omp/agent/sessions/--home-u-loader--/2026-05-07T09-00-00-000Z_1a2b3c4d-0000-4000-8000-000000000001.jsonl', content: fixture('ohmypi/2026-05-07T09-00-00-000Z_1a2b3c4d-0000-4000-8000-000000000001.jsonl') },
    cached: { title: 'Speed up the loader', project: 'loader' },
    searches: [{ query: 'Caching', hits: ['ohmypi-5'] }],
    usage: { input: 1700, output: 60 },
  },
];

// --- The editors' chat stores and TRAE CLI.
const VSCODE_WORKSPACE = '.config/Code/User/workspaceStorage/0f1e2d3c4b5a69788796a5b4c3d2e1f0';
const VSCODE_SNAPSHOT_ID = '9d3f1c2a-5b6e-4f70-8a91-b2c3d4e5f601';
const VSCODE_LOG_ID = '4a5b6c7d-0000-4000-8000-00000000a001';
// The workspace's record of its folder, beside both chats.
const VSCODE_FOLDER = { relative: `${VSCODE_WORKSPACE}/workspace.json`, content: '{"folder":"file:///home/ana/dock-app"}' };

ROWS.push(
  {
    name: 'VS Code Copilot Chat snapshot in a workspace',
    agent: 'vscode-copilot',
    home: 'editors',
    file: { relative: `${VSCODE_WORKSPACE}/chatSessions/${VSCODE_SNAPSHOT_ID}.json`, content: fixture(`vscode-copilot/${VSCODE_SNAPSHOT_ID}.json`) },
    sidecar: VSCODE_FOLDER,
    cached: { title: 'Dock test timeout', project: 'dock-app' },
    listedUnder: 'dock-app',
    searches: [{ query: 'listener', hits: ['vscode-copilot-4'] }],
    shows: ['npm test -- dock', 'rate limited'],
    exported: { tools: true, contains: ['run_in_terminal', 'is never closed'] },
    usage: { input: 5200, output: 240 },
  },
  {
    name: 'VS Code Copilot Chat operation log over its older snapshot',
    agent: 'vscode-copilot',
    home: 'editors',
    file: { relative: `${VSCODE_WORKSPACE}/chatSessions/${VSCODE_LOG_ID}.jsonl`, content: fixture(`vscode-copilot/${VSCODE_LOG_ID}.jsonl`) },
    sidecar: VSCODE_FOLDER,
    cached: { title: 'rename the export flag', project: 'dock-app' },
    searches: [{ query: 'README', hits: ['vscode-copilot-3'] }],
    unfound: ['discarded'],
    shows: ['Renamed it to --with-tools.'],
    usage: { input: 300, output: 20 },
  },
  {
    name: 'Kilo database session',
    agent: 'kilo',
    home: 'editors',
    source: () => 'kilo://ses_kilo01',
    cached: { title: 'Export header', project: 'exporter' },
    searches: [{ query: 'first', hits: ['kilo-msg_k2'] }],
    shows: ['The header is written before the first row now.'],
    exported: { tools: true, contains: ['2 failing'] },
    usage: { input: 1200, output: 80 },
  },
  {
    name: 'TRAE CLI rollout',
    agent: 'trae-cli',
    home: 'editors',
    file: { relative: '.trae/cli/sessions/2026/05/20/rollout-2026-05-20T09-00-00-7c1e0000-0000-4000-8000-000000000001.jsonl', content: fixture('trae-cli/rollout-2026-05-20T09-00-00-7c1e.jsonl') },
    cached: { project: 'ledger' },
    searches: [{ query: 'cents', hits: ['trae-cli-6'] }],
    shows: ['sum integer cents instead'],
    exported: { tools: true, contains: ['parseFloat'] },
    usage: { input: 800, output: 30 },
  },
);

// The path a row's source is listed and cached by.
export function sourceKeyOf(row: AgentRow, home: string): string {
  if (row.source) return row.source(home);
  const relative = typeof row.file!.relative === 'string' ? row.file!.relative : row.file!.relative(home);
  return join(home, relative);
}
