// Throughput of the parsers on the newer record shapes (Copilot CLI event
// logs, Antigravity step transcripts, Kimi Code think parts, Cursor content
// blocks, OpenClaw tool calls) against the floor any JSON-lines parser pays:
// the same text split into lines with JSON.parse on each, timed in the same
// process and interleaved with the parser runs. The corpus repeats the
// records of the shape's test fixture, with ids numbered per copy.
//
// Then the hostile shapes, each one Claude session of a single user turn
// (unclosed tags of every injected-context kind, long runs of "<", deep
// nesting of elements and of JSON, one huge line), parsed at two sizes
// (TK_BENCH_HOSTILE_MB, default 5,50): the time per MB at both and their
// ratio, which stays near 1 when the parse is linear in its size, beside the
// plain Claude log's. They go through the core's real parse path (one
// `threadkeep-invoke index_sources` per source, less the same call's time on
// a tiny source) when the build has it, else through the page's parsers here.
// TK_BENCH_ONLY=hostile skips the throughput table.

import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { AgentId } from '../ui/model/session';
import { parseSession } from '../ui/parsers/index';

const MB = 1024 * 1024;
const CORPUS_MB = Number(process.env.TK_BENCH_PARSE_MB ?? 16);
const RUNS = Number(process.env.TK_BENCH_PARSE_RUNS ?? 5);

const SHAPES: { agent: AgentId; fixture: string; path: string; build?: (fixture: string, bytes: number) => string }[] = [
  { agent: 'copilot', fixture: 'copilot/session-state/5b7c1d2e-0000-4a1b-9c2d-3e4f5a6b7c8d/events.jsonl', path: '/h/.copilot/session-state/b/events.jsonl' },
  { agent: 'antigravity', fixture: 'antigravity/steps.jsonl', path: '/h/.gemini/antigravity/brain/b/.system_generated/logs/transcript.jsonl' },
  { agent: 'kimi', fixture: 'kimi/think-parts.jsonl', path: '/h/.kimi-code/sessions/w/s/agents/main/wire.jsonl' },
  { agent: 'cursor', fixture: 'cursor/blocks.jsonl', path: '/h/.cursor/projects/p/agent-transcripts/b.jsonl' },
  { agent: 'openclaw', fixture: 'openclaw/tool-calls.jsonl', path: '/h/.openclaw/agents/a/sessions/b.jsonl' },
  // The older shapes of the same agents, for comparison.
  { agent: 'antigravity', fixture: 'antigravity/transcript.jsonl', path: '/h/.gemini/b.jsonl' },
  { agent: 'kimi', fixture: 'kimi/wire.jsonl', path: '/h/.kimi-code/sessions/w/s/agents/main/wire.jsonl' },
  { agent: 'cursor', fixture: 'cursor/transcript.jsonl', path: '/h/.cursor/projects/p/agent-transcripts/a.jsonl' },
  { agent: 'openclaw', fixture: 'openclaw/session.jsonl', path: '/h/.openclaw/agents/a/sessions/a.jsonl' },
  // DeepSeek Harness dispatch records and Droid stream-json with usage and an error.
  { agent: 'dsh', fixture: 'dsh/session.v4.jsonl', path: '/h/.dsh/sessions/s/session.v4.jsonl' },
  { agent: 'droid', fixture: 'droid/stream-error.jsonl', path: '/h/.factory/sessions/-h/d1.jsonl' },
  // The newer command-line agents (Oh My Pi's tree is measured as one long
  // branch in parse.bench.ts).
  { agent: 'gptme', fixture: 'gptme/conversation.jsonl', path: '/h/.local/share/gptme/logs/c/conversation.jsonl' },
  { agent: 'vibe', fixture: 'vibe/messages.jsonl', path: '/h/.vibe/logs/session/session_1/messages.jsonl' },
  { agent: 'grok', fixture: 'grok/chat_history.jsonl', path: '/h/.grok/sessions/-h/s/chat_history.jsonl' },
  { agent: 'iflow', fixture: 'iflow/session-5d4c3b2a-1e0f-4a9b-8c7d-6e5f4a3b2c1d.jsonl', path: '/h/.iflow/projects/-h/session-1.jsonl' },
  { agent: 'kiro', fixture: 'kiro/0b1c2d3e-4f50-4617-8293-a4b5c6d7e8f9.jsonl', path: '/h/.kiro/sessions/cli/s.jsonl' },
  { agent: 'openclaude', fixture: 'openclaude/4e5f6a7b-8c9d-4e0f-a1b2-c3d4e5f6a7b8.jsonl', path: '/h/.openclaude/projects/-h/s.jsonl' },
  { agent: 'qoder', fixture: 'qoder/6a7b8c9d-0e1f-4a2b-9c3d-4e5f6a7b8c9d.jsonl', path: '/h/.qoder/projects/-h/s.jsonl' },
  // TRAE CLI's rollouts, and a VS Code chat operation log: the session's
  // full first line, then one push per turn of the snapshot fixture's turns.
  { agent: 'trae-cli', fixture: 'trae-cli/rollout-2026-05-20T09-00-00-7c1e.jsonl', path: '/h/.trae/cli/sessions/2026/05/20/rollout-a.jsonl' },
  { agent: 'vscode-copilot', fixture: 'vscode-copilot/9d3f1c2a-5b6e-4f70-8a91-b2c3d4e5f601.json', path: '/h/.config/Code/User/workspaceStorage/w/chatSessions/a.jsonl', build: chatLog },
];

function numbered(value: unknown, copy: number, key = ''): unknown {
  if (typeof value === 'string') return key === 'id' || key === 'toolCallId' || key === 'tool_use_id' ? `${value}-${copy}` : value;
  if (Array.isArray(value)) return value.map((v) => numbered(v, copy));
  if (value !== null && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, numbered(v, copy, k)]));
  }
  return value;
}

function corpus(fixture: string, bytes: number): string {
  const text = readFileSync(fileURLToPath(new URL(`../ui/parsers/fixtures/${fixture}`, import.meta.url)), 'utf8');
  const records = text.split('\n').flatMap((line) => {
    try {
      return [JSON.parse(line) as unknown];
    } catch {
      return [];
    }
  });
  const lines: string[] = [];
  let size = 0;
  for (let copy = 0; size < bytes; copy++) {
    for (const record of records) {
      const line = JSON.stringify(numbered(record, copy));
      lines.push(line);
      size += line.length + 1;
    }
  }
  return lines.join('\n') + '\n';
}

function chatLog(fixture: string, bytes: number): string {
  const session = JSON.parse(readFileSync(fileURLToPath(new URL(`../ui/parsers/fixtures/${fixture}`, import.meta.url)), 'utf8')) as {
    requests: unknown[];
  };
  const lines = [JSON.stringify({ kind: 0, v: { ...session, requests: [] } })];
  let size = lines[0].length + 1;
  for (let copy = 0; size < bytes; copy++) {
    for (const request of session.requests) {
      const line = JSON.stringify({ kind: 2, k: ['requests'], v: [numbered(request, copy)] });
      lines.push(line);
      size += line.length + 1;
    }
  }
  return lines.join('\n') + '\n';
}

function floor(text: string): number {
  let parsed = 0;
  for (const line of text.split('\n')) if (line.length > 0 && JSON.parse(line) !== undefined) parsed++;
  return parsed;
}

function time(fn: () => unknown): number {
  const start = performance.now();
  fn();
  return performance.now() - start;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function throughputTable(): void {
  console.log(`parse throughput on newer record shapes, ${CORPUS_MB} MB each, median of ${RUNS} runs (floor = split + JSON.parse per line)`);
  console.log('shape                         floor MB/s   parse MB/s   ratio   messages');
  for (const shape of SHAPES) {
    const text = (shape.build ?? corpus)(shape.fixture, CORPUS_MB * MB);
    const mb = text.length / MB;
    parseSession(shape.agent, text, shape.path);
    const floorTimes: number[] = [];
    const parseTimes: number[] = [];
    let messages = 0;
    for (let run = 0; run < RUNS; run++) {
      floorTimes.push(time(() => floor(text)));
      parseTimes.push(time(() => (messages = parseSession(shape.agent, text, shape.path).session?.messageCount ?? 0)));
    }
    const floorRate = mb / (median(floorTimes) / 1000);
    const parseRate = mb / (median(parseTimes) / 1000);
    const name = shape.fixture.split('/').slice(-1)[0];
    console.log(
      `${`${shape.agent} ${name}`.padEnd(30)}${floorRate.toFixed(0).padStart(10)}${parseRate.toFixed(0).padStart(13)}${(floorRate / parseRate).toFixed(2).padStart(8)}x${String(messages).padStart(11)}`,
    );
  }
}

// ---------------------------------------------------------------------------
// Hostile shapes

const HOSTILE_MB = (process.env.TK_BENCH_HOSTILE_MB ?? '5,50').split(',').map(Number);
// Sizes here are in millions of bytes: the readers refuse a source over
// 50 × 2^20 bytes, so the largest of these is still parsed.
const MILLION = 1_000_000;
const HOSTILE_RUNS = Number(process.env.TK_BENCH_HOSTILE_RUNS ?? 3);
const INVOKE = fileURLToPath(new URL('../build/threadkeep-invoke', import.meta.url));

// A piece repeated to fill a user turn of about `bytes`.
const repeated =
  (piece: string, tail = '') =>
  (bytes: number): string =>
    piece.repeat(Math.max(1, Math.floor(bytes / piece.length))) + tail;

// The content's JSON is written as given, so that it can nest deeper than
// the writer goes.
const userTurnOf = (contentJson: string) =>
  `{"type":"user","timestamp":"2025-01-01T00:00:00Z","message":{"role":"user","content":${contentJson}}}\n`;
const userTurn = (content: string) => userTurnOf(JSON.stringify(content));

const INJECTED_KINDS = [
  'environment_context',
  'user_instructions',
  'skills_instructions',
  'INSTRUCTIONS',
  'SYSTEM_INSTRUCTIONS',
  'local-commands',
  'system-reminder',
  'command-name',
  'local-command-stdout',
];

const HOSTILE: { name: string; log: (bytes: number) => string }[] = [
  ...INJECTED_KINDS.map((kind) => ({ name: `unclosed <${kind}>`, log: (bytes: number) => userTurn(repeated(`<${kind}>`)(bytes)) })),
  { name: '<user_query without ">"', log: (bytes) => userTurn(repeated('<user_query ')(bytes)) },
  { name: 'AGENTS.md headings, one line', log: (bytes) => userTurn(repeated('# AGENTS.md instructions for ', '\nhi')(bytes)) },
  { name: 'run of "<"', log: (bytes) => userTurn(repeated('<')(bytes)) },
  { name: 'run of "</"', log: (bytes) => userTurn(repeated('</')(bytes)) },
  {
    name: 'nested <system-reminder>',
    log: (bytes) => {
      const depth = Math.floor(bytes / 35);
      return userTurn('<system-reminder>'.repeat(depth) + 'x' + '</system-reminder>'.repeat(depth));
    },
  },
  { name: 'nested JSON arrays', log: (bytes) => userTurnOf('['.repeat(Math.floor(bytes / 2)) + ']'.repeat(Math.floor(bytes / 2))) },
  { name: 'one huge line of text', log: (bytes) => userTurn(repeated('the quick brown fox jumps over the lazy dog ')(bytes)) },
  { name: 'plain Claude log', log: (bytes) => corpus('claude-code/session.jsonl', bytes) },
];

interface HostileParser {
  name: string;
  // Milliseconds to parse one log.
  time(log: string, label: string): number;
  close(): void;
}

function medianTime(fn: () => number, runs: number): number {
  const times: number[] = [];
  for (let run = 0; run < runs; run++) times.push(fn());
  return median(times);
}

// The core's parse of one source, in the program's own command runner.
function coreParser(): HostileParser {
  const home = mkdtempSync(join(tmpdir(), 'tk-shapes-'));
  const folder = join(home, '.claude', 'projects', '-bench');
  mkdirSync(folder, { recursive: true });
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config'), XDG_CACHE_HOME: join(home, 'cache') };
  let stamp = 0;
  const index = (path: string): number => {
    const sources = JSON.stringify({ sources: [{ path, agent: 'claude-code', stamp: `s${++stamp}` }] });
    const start = performance.now();
    const run = spawnSync(INVOKE, ['index_sources', sources], { env, encoding: 'utf8', maxBuffer: 64 * MB });
    const elapsed = performance.now() - start;
    if (run.status !== 0) throw new Error(`threadkeep-invoke failed: ${run.stderr}`);
    const outcome = (JSON.parse(run.stdout) as { ok: boolean; error?: string }[])[0];
    if (!outcome.ok) throw new Error(`${path} was not stored: ${outcome.error ?? 'unreadable'}`);
    return elapsed;
  };
  const tiny = join(folder, 'tiny.jsonl');
  writeFileSync(tiny, userTurn('a tiny source for the call itself'));
  const overhead = medianTime(() => index(tiny), 5);
  return {
    name: `the core (threadkeep-invoke index_sources, less its ${overhead.toFixed(0)} ms on a tiny source)`,
    time(log, label) {
      const path = join(folder, `${label}.jsonl`);
      writeFileSync(path, log);
      const elapsed = index(path) - overhead;
      rmSync(path);
      return elapsed;
    },
    close: () => rmSync(home, { recursive: true, force: true }),
  };
}

function nodeParser(): HostileParser {
  return {
    name: 'the page parsers under Node (no build/threadkeep-invoke)',
    time(log, label) {
      const start = performance.now();
      parseSession('claude-code', log, `/h/.claude/projects/-bench/${label}.jsonl`);
      return performance.now() - start;
    },
    close: () => undefined,
  };
}

function hostileTable(): void {
  const parser = existsSync(INVOKE) ? coreParser() : nodeParser();
  const [small, large] = HOSTILE_MB;
  console.log(`\nhostile shapes through ${parser.name}, median of ${HOSTILE_RUNS} runs, MB = 10^6 bytes`);
  console.log(`shape                          ms/MB at ${small} MB   ms/MB at ${large} MB   ratio (target <= 1.5)`);
  try {
    for (const shape of HOSTILE) {
      const perMb = (mb: number) => {
        const log = shape.log(mb * MILLION - 200);
        const size = Buffer.byteLength(log) / MILLION;
        return medianTime(() => parser.time(log, `${shape.name.replace(/[^a-z0-9]+/gi, '-')}-${mb}`), HOSTILE_RUNS) / size;
      };
      const smallRate = perMb(small);
      const largeRate = perMb(large);
      console.log(
        `${shape.name.padEnd(31)}${smallRate.toFixed(1).padStart(14)}${largeRate.toFixed(1).padStart(16)}${(largeRate / smallRate).toFixed(2).padStart(12)}`,
      );
    }
  } finally {
    parser.close();
  }
}

if (process.env.TK_BENCH_ONLY !== 'hostile') throughputTable();
hostileTable();
