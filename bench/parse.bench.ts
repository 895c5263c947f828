// Parser throughput per agent against the floor that any parser must pay:
// the same text split into lines with JSON.parse on each (one JSON.parse for
// the document agents), timed in the same process and interleaved with the
// parser runs. Then the peak memory of parsing a 50 MB source, each in a
// fresh process beside the floor's.
//
// The corpus is generated here, deterministically: Claude Code and Codex
// logs in the shape real ones have (many metadata members per record), and
// for the other agents the records of their test fixtures repeated with
// their prose texts lengthened.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { AGENT_IDS, type AgentId } from '../ui/model/session';
import { PARSERS, parseSession } from '../ui/parsers/index';

const MB = 1024 * 1024;
const CORPUS_MB = Number(process.env.TK_BENCH_PARSE_MB ?? 16);
const RUNS = Number(process.env.TK_BENCH_PARSE_RUNS ?? 5);
const DOCUMENT_AGENTS = new Set<AgentId>(['gemini', 'copilot', 'opencode', 'cline', 'roo-code', 'continue', 'amp', 'goose', 'hermes', 'crush', 'zed', 'deepseek-tui']);
// Documents of database rows whose columns hold JSON as text: the parser
// must decode each of them too, so the floor does as well.
const JSON_COLUMN_AGENTS = new Set<AgentId>(['goose', 'hermes', 'crush']);
const FIXTURES = fileURLToPath(new URL('../ui/parsers/fixtures', import.meta.url));

// ---------------------------------------------------------------------------
// Deterministic text

function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = 'the parser reads each line of the log and turns records into messages with text tool calls and thinking while the cache keeps summaries for search'.split(' ');

function prose(rng: () => number, length: number): string {
  let out = '';
  while (out.length < length) out += WORDS[Math.floor(rng() * WORDS.length)] + (rng() < 0.08 ? '.\n' : ' ');
  return out;
}

const iso = (i: number) => new Date(Date.UTC(2025, 0, 1) + i * 1500).toISOString();

// ---------------------------------------------------------------------------
// Real-shaped Claude Code and Codex logs

function claudeLog(bytes: number): string {
  const rng = random(1);
  const lines: string[] = [];
  let size = 0;
  const meta = (i: number) => ({
    parentUuid: `u-${i - 1}`,
    isSidechain: false,
    userType: 'external',
    cwd: '/home/dev/work/threadkeep',
    sessionId: 'b1946ac9-2d1e-4c3a-9a63-0c1b2f3e4d5a',
    version: '2.1.80',
    gitBranch: 'main',
    uuid: `u-${i}`,
    timestamp: iso(i),
  });
  for (let i = 0; size < bytes; i++) {
    let record: object;
    switch (i % 4) {
      case 0:
        record = { ...meta(i), type: 'user', message: { role: 'user', content: prose(rng, 200 + rng() * 600) } };
        break;
      case 1:
        record = {
          ...meta(i),
          type: 'assistant',
          requestId: `req_${i}`,
          message: {
            id: `msg_${i}`, type: 'message', role: 'assistant', model: 'model-large',
            content: [
              { type: 'thinking', thinking: prose(rng, 300 + rng() * 500), signature: 'c2lnbmF0dXJl'.repeat(8) },
              { type: 'text', text: prose(rng, 300) + '\n```ts\nconst x = 1;\n```\n' },
              { type: 'tool_use', id: `toolu_${i}`, name: 'Bash', input: { command: 'npm test -- --run', description: prose(rng, 40) } },
            ],
            usage: { input_tokens: 1200, output_tokens: 340, cache_read_input_tokens: 52000 },
          },
        };
        break;
      case 2:
        record = {
          ...meta(i),
          type: 'user',
          message: { role: 'user', content: [{ type: 'tool_result', tool_use_id: `toolu_${i - 1}`, content: [{ type: 'text', text: prose(rng, 800 + rng() * 1600) }] }] },
          toolUseResult: { stdout: 'ok', stderr: '', interrupted: false },
        };
        break;
      default:
        record = { ...meta(i), type: 'assistant', message: { role: 'assistant', content: [{ type: 'text', text: prose(rng, 200 + rng() * 900) }] } };
    }
    const line = JSON.stringify(record);
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join('\n') + '\n';
}

function codexLog(bytes: number): string {
  const rng = random(2);
  const lines = [JSON.stringify({ timestamp: iso(0), type: 'session_meta', payload: { id: 's', cwd: '/home/dev/app', originator: 'cli', cli_version: '0.146.0', instructions: prose(rng, 2000) } })];
  let size = lines[0].length;
  for (let i = 1; size < bytes; i++) {
    let payload: object;
    switch (i % 6) {
      case 0:
        payload = { type: 'message', role: 'user', content: [{ type: 'input_text', text: prose(rng, 200 + rng() * 600) }] };
        break;
      case 1:
        payload = { type: 'reasoning', summary: [{ type: 'summary_text', text: prose(rng, 300) }], encrypted_content: 'ZW5jcnlwdGVk'.repeat(40) };
        break;
      case 2:
        payload = { type: 'function_call', name: 'shell', arguments: JSON.stringify({ command: ['bash', '-lc', 'rg parser ui'], workdir: '/home/dev/app' }), call_id: `c${i}` };
        break;
      case 3:
        payload = { type: 'function_call_output', call_id: `c${i - 1}`, output: prose(rng, 800 + rng() * 1600) };
        break;
      case 4:
        payload = { type: 'message', role: 'assistant', content: [{ type: 'output_text', text: prose(rng, 300 + rng() * 800) }] };
        break;
      default:
        payload = { type: 'token_count', info: { total_token_usage: { input_tokens: 1000, output_tokens: 200 } } };
    }
    const line = JSON.stringify({ timestamp: iso(i), type: i % 6 === 5 ? 'event_msg' : 'response_item', payload });
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join('\n') + '\n';
}

// ---------------------------------------------------------------------------
// Logs that form a tree (Pi and Oh My Pi, Qwen Code, Factory Droid): one long branch, each
// entry the child of the one before, the way a session without rewinds is.

function treeLog(agent: AgentId, bytes: number): string {
  const rng = random(5);
  const piRecords = agent === 'pi' || agent === 'ohmypi';
  const lines: string[] = [];
  const header =
    piRecords
      ? { type: 'session', version: 3, id: 'b1946ac9', timestamp: iso(0), cwd: '/home/dev/app' }
      : agent === 'droid'
        ? { type: 'session_start', id: 's', title: 'Bench session', cwd: '/home/dev/app', version: '0.81.0' }
        : undefined;
  if (header) lines.push(JSON.stringify(header));
  let size = lines.join('\n').length;
  for (let i = 1; size < bytes; i++) {
    const id = `e${i.toString(16).padStart(7, '0')}`;
    const parent = i === 1 ? null : `e${(i - 1).toString(16).padStart(7, '0')}`;
    const kind = i % 3; // a prompt, a reply with thinking and a call, the call's result
    let record: object;
    if (agent === 'qwen') {
      const parts =
        kind === 0 ? [{ text: prose(rng, 200 + rng() * 600) }]
          : kind === 1 ? [{ text: prose(rng, 300), thought: true }, { text: prose(rng, 300 + rng() * 800) }, { functionCall: { id: `f${i}`, name: 'read_file', args: { path: 'a.ts' } } }]
            : [{ functionResponse: { id: `f${i - 1}`, name: 'read_file', response: { output: prose(rng, 800 + rng() * 1600) } } }];
      record = {
        uuid: id, parentUuid: parent, timestamp: iso(i), cwd: '/home/dev/app', version: '0.21.0', gitBranch: 'main',
        type: kind === 0 ? 'user' : kind === 1 ? 'assistant' : 'tool_result',
        message: { role: kind === 1 ? 'model' : 'user', parts },
      };
    } else {
      const call = piRecords
        ? { type: 'toolCall', id: `c${i}`, name: 'bash', arguments: { command: 'npm test' } }
        : { type: 'tool_use', id: `c${i}`, name: 'Execute', input: { command: 'npm test' } };
      const result = prose(rng, 800 + rng() * 1600);
      const message =
        kind === 0 ? { role: 'user', content: [{ type: 'text', text: prose(rng, 200 + rng() * 600) }] }
          : kind === 1 ? { role: 'assistant', content: [{ type: 'thinking', thinking: prose(rng, 300) }, { type: 'text', text: prose(rng, 300 + rng() * 800) }, call] }
            : piRecords
              ? { role: 'toolResult', toolCallId: `c${i - 1}`, toolName: 'bash', content: [{ type: 'text', text: result }], isError: false }
              : { role: 'user', content: [{ type: 'tool_result', tool_use_id: `c${i - 1}`, content: result }] };
      record = { type: 'message', id, parentId: parent, timestamp: iso(i), message };
    }
    const line = JSON.stringify(record);
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join('\n') + '\n';
}

// ---------------------------------------------------------------------------
// Other agents: their fixtures' records, repeated and lengthened

function filesBelow(dir: string): string[] {
  return readdirSync(dir).flatMap((entry) => {
    const path = join(dir, entry);
    return statSync(path).isDirectory() ? filesBelow(path) : [path];
  });
}

// The agent's fixture that yields the most messages.
function parsesWhole(text: string): boolean {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

function richestFixture(agent: AgentId): string {
  let best = '';
  let bestCount = -1;
  for (const path of filesBelow(join(FIXTURES, agent))) {
    const text = readFileSync(path, 'utf8');
    // A document agent's corpus grows one document; its JSON-lines fixtures
    // (Gemini chats, Copilot event logs) cannot serve as the template.
    if (DOCUMENT_AGENTS.has(agent) && !parsesWhole(text)) continue;
    const count = parseSession(agent, text, path).session?.messageCount ?? 0;
    if (count > bestCount) [best, bestCount] = [text, count];
  }
  return best;
}

// JSON stored as text in a column, decoded; undefined for any other text.
function jsonColumn(value: string): unknown {
  if (!value.startsWith('[') && !value.startsWith('{')) return undefined;
  try {
    return JSON.parse(value);
  } catch {
    return undefined;
  }
}

// Lengthens prose texts (with a space, not ids or types) and numbers ids;
// JSON stored as text is lengthened inside.
function lengthen(value: unknown, rng: () => number, copy: number, key = '', columns = false): unknown {
  if (typeof value === 'string') {
    const inner = columns ? jsonColumn(value) : undefined;
    if (inner !== undefined) return JSON.stringify(lengthen(inner, rng, copy, '', columns));
    if (key === 'id') return `${value}-${copy}`;
    if (value.length >= 10 && value.includes(' ') && !value.startsWith('data:')) return value + ' ' + prose(rng, 300 + rng() * 600);
    return value;
  }
  if (Array.isArray(value)) return value.map((v) => lengthen(v, rng, copy, '', columns));
  if (value !== null && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, lengthen(v, rng, copy, k, columns)]));
  }
  return value;
}

function templateLog(agent: AgentId, bytes: number): string {
  const rng = random(3);
  const fixture = richestFixture(agent);
  const records = fixture
    .split('\n')
    .flatMap((line) => {
      try {
        const value = JSON.parse(line);
        return value !== null && typeof value === 'object' && !Array.isArray(value) ? [value] : [];
      } catch {
        return [];
      }
    });
  const lines: string[] = [];
  let size = 0;
  for (let copy = 0; size < bytes; copy++) {
    for (const record of records) {
      const line = JSON.stringify(lengthen(record, rng, copy));
      lines.push(line);
      size += line.length + 1;
    }
  }
  return lines.join('\n') + '\n';
}

// A document: its longest array (the messages or turns) grows to the size.
function templateDocument(agent: AgentId, bytes: number): string {
  const rng = random(4);
  const doc = JSON.parse(richestFixture(agent));
  let longest: unknown[] = [];
  const visit = (node: unknown) => {
    if (Array.isArray(node)) {
      if (node.length > longest.length) longest = node;
      node.forEach(visit);
    } else if (node !== null && typeof node === 'object') Object.values(node).forEach(visit);
  };
  visit(doc);
  const originals = longest.splice(0);
  let size = 0;
  for (let copy = 0; size < bytes; copy++) {
    for (const element of originals) {
      const grown = lengthen(element, rng, copy, '', JSON_COLUMN_AGENTS.has(agent));
      longest.push(grown);
      size += JSON.stringify(grown).length + 1;
    }
  }
  return JSON.stringify(doc);
}

// Aider: the fixture's run repeated, its prose lines lengthened, one header.
function aiderHistory(bytes: number): string {
  const rng = random(5);
  const [header, ...body] = richestFixture('aider').split('\n');
  const lines = [header];
  let size = 0;
  while (size < bytes) {
    for (const line of body) {
      const grown = line.length >= 10 && line.includes(' ') && !line.startsWith('> ') ? line + ' ' + prose(rng, 300 + rng() * 600).replaceAll('\n', ' ') : line;
      lines.push(grown);
      size += grown.length + 1;
    }
  }
  return lines.join('\n');
}

function corpus(agent: AgentId, bytes: number): string {
  if (agent === 'aider') return aiderHistory(bytes);
  if (agent === 'claude-code') return claudeLog(bytes);
  if (agent === 'codex') return codexLog(bytes);
  if (agent === 'pi' || agent === 'ohmypi' || agent === 'qwen' || agent === 'droid') return treeLog(agent, bytes);
  return DOCUMENT_AGENTS.has(agent) ? templateDocument(agent, bytes) : templateLog(agent, bytes);
}

// ---------------------------------------------------------------------------
// Measuring

// Every text member that holds JSON, decoded.
function decodeColumns(node: unknown): number {
  if (typeof node === 'string') return jsonColumn(node) === undefined ? 0 : 1;
  if (Array.isArray(node)) return node.reduce((n: number, v) => n + decodeColumns(v), 0);
  if (node !== null && typeof node === 'object') return Object.values(node).reduce((n: number, v) => n + decodeColumns(v), 0);
  return 0;
}

function floor(agent: AgentId, text: string): number {
  if (JSON_COLUMN_AGENTS.has(agent)) return decodeColumns(JSON.parse(text));
  if (DOCUMENT_AGENTS.has(agent)) return JSON.parse(text) ? 1 : 0;
  // Markdown: the lines and a look at how each begins.
  if (agent === 'aider') return text.split('\n').filter((line) => line.startsWith('#')).length;
  let parsed = 0;
  for (const line of text.split('\n')) {
    if (line.length === 0) continue;
    try {
      JSON.parse(line);
      parsed++;
    } catch {
      // Counted the way the parsers count skipped lines: not at all here.
    }
  }
  return parsed;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function time(fn: () => unknown): number {
  const start = performance.now();
  fn();
  return performance.now() - start;
}

function throughput() {
  console.log(`parse throughput, ${CORPUS_MB} MB per agent, median of ${RUNS} runs (floor = split + JSON.parse per line)`);
  console.log('agent        MB   floor MB/s   parse MB/s   ratio   messages');
  for (const agent of AGENT_IDS) {
    if (!PARSERS[agent]) continue;
    const text = corpus(agent, CORPUS_MB * MB);
    const megabytes = text.length / MB;
    let messages = 0;
    floor(agent, text);
    parseSession(agent, text, '/bench/source');
    const floorTimes: number[] = [];
    const parseTimes: number[] = [];
    for (let run = 0; run < RUNS; run++) {
      floorTimes.push(time(() => floor(agent, text)));
      parseTimes.push(time(() => (messages = parseSession(agent, text, '/bench/source').session?.messageCount ?? 0)));
    }
    const f = median(floorTimes);
    const p = median(parseTimes);
    console.log(
      `${agent.padEnd(12)} ${megabytes.toFixed(1).padStart(4)} ${(megabytes / (f / 1000)).toFixed(0).padStart(11)} ${(megabytes / (p / 1000)).toFixed(0).padStart(12)} ${(p / f).toFixed(2).padStart(7)}x ${String(messages).padStart(10)}`,
    );
  }
}

// Child process: reads the corpus file, then runs the floor or the parser
// once, and reports peak resident memory and the heap the result keeps.
function peakChild(agent: AgentId, file: string, mode: 'floor' | 'parse') {
  const gc = (globalThis as { gc?: () => void }).gc ?? (() => {});
  const text = readFileSync(file, 'utf8');
  gc();
  const before = { rss: process.memoryUsage().rss, heap: process.memoryUsage().heapUsed, heapTotal: process.memoryUsage().heapTotal };
  let kept: unknown;
  if (mode === 'floor') kept = floor(agent, text);
  else kept = parseSession(agent, text, file);
  const peakRss = process.resourceUsage().maxRSS * 1024;
  // The committed heap does not shrink before the next collection, so right
  // after the run it covers the run's peak.
  const peakHeap = process.memoryUsage().heapTotal;
  gc();
  const retained = process.memoryUsage().heapUsed - before.heap;
  console.log(JSON.stringify({ startRss: before.rss, peakRss, startHeap: before.heapTotal, peakHeap, retained, kept: kept ? 1 : 0 }));
}

function peak() {
  const dir = mkdtempSync(join(tmpdir(), 'tk-bench-parse-'));
  try {
    console.log('\npeak memory for a 50 MB source (fresh process each; after reading the text -> peak; result heap = kept by the parse result)');
    console.log('agent        floor RSS            parse RSS            floor heap           parse heap           result heap');
    for (const agent of ['claude-code', 'codex', 'gemini'] as AgentId[]) {
      const file = join(dir, `${agent}.log`);
      writeFileSync(file, corpus(agent, 50 * MB));
      const run = (mode: string) =>
        JSON.parse(
          execFileSync(process.execPath, [...process.execArgv, '--expose-gc', fileURLToPath(import.meta.url), '--peak', agent, file, mode], {
            encoding: 'utf8',
            maxBuffer: 1 << 20,
          }),
        ) as { startRss: number; peakRss: number; startHeap: number; peakHeap: number; retained: number };
      const f = run('floor');
      const p = run('parse');
      const mb = (n: number) => `${(n / MB).toFixed(0)} MB`;
      const span = (from: number, to: number) => `${mb(from)} -> ${mb(to)}`.padEnd(20);
      console.log(
        `${agent.padEnd(12)} ${span(f.startRss, f.peakRss)} ${span(p.startRss, p.peakRss)} ${span(f.startHeap, f.peakHeap)} ${span(p.startHeap, p.peakHeap)} ${mb(p.retained)}`,
      );
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const args = process.argv.slice(2);
if (args[0] === '--peak') {
  peakChild(args[1] as AgentId, args[2], args[3] as 'floor' | 'parse');
} else if (args[0] === '--corpus') {
  // Writes one agent's corpus, for profiling or for parse-log.
  writeFileSync(args[3], corpus(args[1] as AgentId, Number(args[2]) * MB));
} else {
  throughput();
  peak();
}
