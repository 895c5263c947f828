// Throughput of the parsers on the newer record shapes (Copilot CLI event
// logs, Antigravity step transcripts, Kimi Code think parts, Cursor content
// blocks, OpenClaw tool calls) against the floor any JSON-lines parser pays:
// the same text split into lines with JSON.parse on each, timed in the same
// process and interleaved with the parser runs. The corpus repeats the
// records of the shape's test fixture, with ids numbered per copy.

import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { AgentId } from '../ui/model/session';
import { parseSession } from '../ui/parsers/index';

const MB = 1024 * 1024;
const CORPUS_MB = Number(process.env.TK_BENCH_PARSE_MB ?? 16);
const RUNS = Number(process.env.TK_BENCH_PARSE_RUNS ?? 5);

const SHAPES: { agent: AgentId; fixture: string; path: string }[] = [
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

console.log(`parse throughput on newer record shapes, ${CORPUS_MB} MB each, median of ${RUNS} runs (floor = split + JSON.parse per line)`);
console.log('shape                         floor MB/s   parse MB/s   ratio   messages');
for (const shape of SHAPES) {
  const text = corpus(shape.fixture, CORPUS_MB * MB);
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
