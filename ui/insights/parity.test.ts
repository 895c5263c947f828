// Our token counts and costs beside ccusage's (an independent tool, run
// offline with its bundled prices) on a home of Claude Code and Codex logs
// written here in the agents' own shapes: per local day and model, tokens
// equal and cost within 1 % where both price the model. The archive goes
// through the program's own scan (index_sources in the core, with the page's
// parsers) and its load_insights.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { InsightsReport } from './records';

const ROOT = resolve(__dirname, '../..');
const INVOKE = join(ROOT, 'build', 'threadkeep-invoke');
// Days are the user's local days: a zone far from UTC moves late records.
const TZ = 'America/New_York';
const OFFSET = '-04:00'; // New York in June

type Json = Record<string, unknown>;
const jsonl = (records: Json[]) => records.map((r) => JSON.stringify(r)).join('\n') + '\n';

// Claude Code: one API response is logged as one record per content block,
// each with the response's usage (a split record).
function claudeRecords(session: string, cwd: string, turns: { at: string; id: string; model: string; usage: Json; blocks: number }[]): Json[] {
  const out: Json[] = [];
  let parent: string | null = null;
  turns.forEach((turn, t) => {
    const promptId = `${session}-u${t}`;
    out.push({ parentUuid: parent, isSidechain: false, userType: 'external', cwd, sessionId: session, version: '2.0.31', type: 'user', message: { role: 'user', content: `question ${t}` }, uuid: promptId, timestamp: turn.at });
    parent = promptId;
    for (let b = 0; b < turn.blocks; b++) {
      const uuid = `${session}-a${t}-${b}`;
      const content = b === 0 ? [{ type: 'text', text: `answer ${t}` }] : [{ type: 'tool_use', id: `toolu_${t}_${b}`, name: 'Bash', input: { command: 'ls' } }];
      out.push({ parentUuid: parent, isSidechain: false, userType: 'external', cwd, sessionId: session, version: '2.0.31', type: 'assistant', message: { id: turn.id, type: 'message', role: 'assistant', model: turn.model, content, stop_reason: null, usage: turn.usage }, requestId: `req_${turn.id}`, uuid, timestamp: new Date(Date.parse(turn.at) + 1000 + b).toISOString() });
      parent = uuid;
    }
  });
  return out;
}

const sonnet = 'claude-sonnet-4-5-20250929';
const LONG_PROMPT_DAY = `2025-06-04 ${sonnet}`;
const opus = 'claude-opus-4-1-20250805';
const usage = (input: number, output: number, read: number, write: number): Json => ({
  input_tokens: input,
  output_tokens: output,
  cache_read_input_tokens: read,
  cache_creation_input_tokens: write,
  service_tier: 'standard',
});

const firstTurns = [
  { at: '2025-06-02T14:00:00.000Z', id: 'msg_01A', model: sonnet, usage: usage(12, 340, 14000, 2200), blocks: 3 },
  { at: '2025-06-02T14:05:00.000Z', id: 'msg_01B', model: opus, usage: usage(4, 910, 16000, 800), blocks: 1 },
  // 02:30 UTC on the 3rd is still the 2nd in New York.
  { at: '2025-06-03T02:30:00.000Z', id: 'msg_01C', model: sonnet, usage: usage(30, 120, 18000, 0), blocks: 2 },
];
const laterTurns = [
  { at: '2025-06-04T16:00:00.000Z', id: 'msg_01D', model: sonnet, usage: usage(8, 77, 19000, 500), blocks: 1 },
  // A long prompt: over 200k tokens, priced at the long-context rate.
  { at: '2025-06-04T16:10:00.000Z', id: 'msg_01E', model: sonnet, usage: usage(5000, 1500, 190000, 12000), blocks: 1 },
];

interface CodexTurn {
  at: string;
  input: number;
  cached: number;
  output: number;
  reasoning: number;
}

// `repeat`: the token_count event written twice with unchanged totals, as
// Codex does after some turns.
function codexRollout(id: string, turns: CodexTurn[], repeat: boolean): Json[] {
  const start = turns[0].at;
  const meta = { timestamp: start, type: 'session_meta', payload: { id, timestamp: start, cwd: '/home/ana/web', originator: 'codex_cli_rs', cli_version: '0.46.0', source: 'cli', model_provider: 'openai' } };
  const out: Json[] = [meta, { timestamp: start, type: 'turn_context', payload: { cwd: '/home/ana/web', approval_policy: 'on-request', model: 'gpt-5-codex', effort: 'medium', summary: 'auto' } }];
  const total = { input_tokens: 0, cached_input_tokens: 0, output_tokens: 0, reasoning_output_tokens: 0, total_tokens: 0 };
  turns.forEach((turn, i) => {
    const later = (ms: number) => new Date(Date.parse(turn.at) + ms).toISOString();
    out.push({ timestamp: turn.at, type: 'response_item', payload: { type: 'message', role: 'user', content: [{ type: 'input_text', text: `task ${i}` }] } });
    out.push({ timestamp: later(2000), type: 'response_item', payload: { type: 'message', role: 'assistant', content: [{ type: 'output_text', text: `done ${i}` }] } });
    const last = { input_tokens: turn.input, cached_input_tokens: turn.cached, output_tokens: turn.output, reasoning_output_tokens: turn.reasoning, total_tokens: turn.input + turn.output };
    for (const key of Object.keys(total) as (keyof typeof total)[]) total[key] += last[key];
    const event = { type: 'event_msg', payload: { type: 'token_count', info: { total_token_usage: { ...total }, last_token_usage: last, model_context_window: 272000 }, rate_limits: null } };
    out.push({ timestamp: later(2100), ...event });
    if (repeat) out.push({ timestamp: later(2200), ...event });
  });
  return out;
}

let home = '';
let data = '';
const env = () => ({ ...process.env, HOME: home, XDG_DATA_HOME: data, TZ, CLAUDE_CONFIG_DIR: join(home, '.claude'), CODEX_HOME: join(home, '.codex'), NO_COLOR: '1', LOG_LEVEL: '0' });

function write(path: string, text: string): string {
  const full = join(home, path);
  mkdirSync(dirname(full), { recursive: true });
  writeFileSync(full, text);
  return full;
}

function invoke<T>(command: string, args: Json): T {
  return JSON.parse(execFileSync(INVOKE, [command, '-'], { input: JSON.stringify(args), env: env(), encoding: 'utf8' })) as T;
}

function tool(bin: string, args: string[]): Json {
  const out = execFileSync(join(ROOT, 'node_modules', '.bin', bin), args, { env: env(), encoding: 'utf8', timeout: 60_000 });
  return JSON.parse(out.slice(out.indexOf('{'))) as Json;
}

interface DayModel {
  input: number; // every input token, cached or not
  output: number;
  costMicros: number | null;
}

// Ours: per local day, each model's row of that day.
function ours(agent: string, days: string[]): Map<string, DayModel> {
  const out = new Map<string, DayModel>();
  for (const day of days) {
    const report = invoke<InsightsReport>('load_insights', { from: `${day}T00:00:00${OFFSET}`, to: `${day}T23:59:59.999${OFFSET}`, bucket: 'day', agents: [agent] });
    for (const m of report.models) {
      const input = (m.inputTokens ?? 0) + (m.cacheReadTokens ?? 0) + (m.cacheWriteTokens ?? 0);
      out.set(`${day} ${m.name}`, { input, output: (m.outputTokens ?? 0) + (m.reasoningTokens ?? 0), costMicros: m.costMicros });
    }
  }
  return out;
}

// Real processes (the core's scan, the two ccusage runs) take seconds each on a
// loaded two-processor machine, past the page tests' default limits.
const REAL_PROCESSES_MS = 120_000;

describe('parity with ccusage', () => {
  const files: { path: string; agent: string }[] = [];

  beforeAll(() => {
    if (!existsSync(INVOKE)) throw new Error(`${INVOKE} is missing: build the core first (make build)`);
    home = mkdtempSync(join(tmpdir(), 'tk-parity-home-'));
    data = mkdtempSync(join(tmpdir(), 'tk-parity-data-'));
    const project = '.claude/projects/-home-ana-api';
    files.push({ path: write(`${project}/6f1c2d3e-0000-4000-8000-000000000001.jsonl`, jsonl(claudeRecords('6f1c2d3e-0000-4000-8000-000000000001', '/home/ana/api', firstTurns))), agent: 'claude-code' });
    // Resumed: the new file repeats the first session's records (same
    // response and request ids) before its own.
    const resumedId = '6f1c2d3e-0000-4000-8000-000000000002';
    const repeated = claudeRecords(resumedId, '/home/ana/api', [...firstTurns, ...laterTurns]);
    files.push({ path: write(`${project}/${resumedId}.jsonl`, jsonl(repeated)), agent: 'claude-code' });
    // A session that ran a sub-agent: the sub-agent's log beside it counts
    // once, as part of the parent's day and model.
    const parentId = '6f1c2d3e-0000-4000-8000-000000000003';
    const parent = claudeRecords(parentId, '/home/ana/api', [
      { at: '2025-06-05T15:00:00.000Z', id: 'msg_01F', model: sonnet, usage: usage(20, 60, 9000, 400), blocks: 1 },
    ]);
    const call = 'toolu_task_1';
    parent.push(
      { parentUuid: `${parentId}-a0-0`, isSidechain: false, cwd: '/home/ana/api', sessionId: parentId, type: 'assistant', message: { id: 'msg_01G', type: 'message', role: 'assistant', model: sonnet, content: [{ type: 'tool_use', id: call, name: 'Task', input: { subagent_type: 'general-purpose', description: 'search', prompt: 'find TODOs' } }], usage: usage(3, 40, 9400, 100) }, requestId: 'req_msg_01G', uuid: `${parentId}-t`, timestamp: '2025-06-05T15:01:00.000Z' },
      { parentUuid: `${parentId}-t`, isSidechain: false, cwd: '/home/ana/api', sessionId: parentId, type: 'user', message: { role: 'user', content: [{ type: 'tool_result', tool_use_id: call, content: 'two TODOs' }] }, toolUseResult: { agentId: 'a0ad4f4446', totalTokens: 5100, status: 'completed' }, uuid: `${parentId}-r`, timestamp: '2025-06-05T15:03:00.000Z' },
    );
    files.push({ path: write(`${project}/${parentId}.jsonl`, jsonl(parent)), agent: 'claude-code' });
    write(`${project}/${parentId}/subagents/agent-a0ad4f4446.jsonl`, jsonl([
      { parentUuid: null, isSidechain: true, cwd: '/home/ana/api', sessionId: parentId, agentId: 'a0ad4f4446', type: 'user', message: { role: 'user', content: 'find TODOs' }, uuid: 'sa-u', timestamp: '2025-06-05T15:01:05.000Z' },
      { parentUuid: 'sa-u', isSidechain: true, cwd: '/home/ana/api', sessionId: parentId, agentId: 'a0ad4f4446', type: 'assistant', message: { id: 'msg_01S', type: 'message', role: 'assistant', model: 'claude-haiku-4-5-20251001', content: [{ type: 'text', text: 'two TODOs' }], usage: usage(900, 180, 4000, 20) }, requestId: 'req_msg_01S', uuid: 'sa-a', timestamp: '2025-06-05T15:02:30.000Z' },
    ]));
    // 01:00 UTC on the 4th is the 3rd in New York.
    const plain = codexRollout('0197a1b2-0000-7000-8000-000000000001', [
      { at: '2025-06-03T13:00:01.000Z', input: 9000, cached: 6000, output: 420, reasoning: 256 },
      { at: '2025-06-03T13:04:01.000Z', input: 15000, cached: 12800, output: 95, reasoning: 64 },
      { at: '2025-06-04T01:00:01.000Z', input: 21000, cached: 19000, output: 300, reasoning: 0 },
    ], false);
    const repeating = codexRollout('0197a1b2-0000-7000-8000-000000000002', [
      { at: '2025-06-06T15:00:01.000Z', input: 7000, cached: 5000, output: 200, reasoning: 128 },
      { at: '2025-06-06T15:02:01.000Z', input: 8000, cached: 7000, output: 60, reasoning: 0 },
    ], true);
    files.push({ path: write('.codex/sessions/2025/06/03/rollout-2025-06-03T09-00-00-0197a1b2-0000-7000-8000-000000000001.jsonl', jsonl(plain)), agent: 'codex' });
    files.push({ path: write('.codex/sessions/2025/06/06/rollout-2025-06-06T11-00-00-0197a1b2-0000-7000-8000-000000000002.jsonl', jsonl(repeating)), agent: 'codex' });
    invoke('index_sources', { sources: files.map((f, i) => ({ path: f.path, agent: f.agent, stamp: `f:${i}:1` })) });
  }, REAL_PROCESSES_MS);

  afterAll(() => {
    for (const dir of [home, data]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('Claude Code: tokens per day and model equal, cost within 1 %', () => {
    const report = tool('ccusage', ['daily', '--json', '--offline', '--breakdown', '--timezone', TZ, '--mode', 'calculate']);
    const theirs = new Map<string, { input: number; output: number; cost: number }>();
    for (const day of report.daily as Json[]) {
      for (const m of day.modelBreakdowns as Json[]) {
        const input = (m.inputTokens as number) + (m.cacheReadTokens as number) + (m.cacheCreationTokens as number);
        theirs.set(`${day.date as string} ${m.modelName as string}`, { input, output: m.outputTokens as number, cost: m.cost as number });
      }
    }
    const mine = ours('claude-code', [...new Set([...theirs.keys()].map((k) => k.split(' ')[0]))]);
    expect([...mine.keys()].sort()).toEqual([...theirs.keys()].sort());
    expect(mine.size).toBe(5);
    expect(mine.has(`2025-06-05 claude-haiku-4-5-20251001`)).toBe(true); // the sub-agent's model
    // ...counted in its parent session, which lists no other session beside it.
    const parentPath = files.find((f) => f.path.includes('000000000003'))!.path;
    const parent = invoke<InsightsReport>('load_insights', { from: '2025-06-01T00:00:00Z', to: '2025-06-30T00:00:00Z', bucket: 'day', session: `claude-code:${parentPath}` });
    expect(parent.models.map((m) => m.name).sort()).toEqual(['claude-haiku-4-5-20251001', sonnet]);
    expect(parent.totals.sessions).toBe(1);
    for (const [key, them] of theirs) {
      const me = mine.get(key)!;
      expect({ key, input: me.input, output: me.output }).toEqual({ key, input: them.input, output: them.output });
      expect(me.costMicros).not.toBeNull();
      if (key === LONG_PROMPT_DAY) continue;
      expect(Math.abs(me.costMicros! / 1e6 - them.cost)).toBeLessThanOrEqual(them.cost * 0.01);
    }
    // The day with a prompt over 200k tokens: Anthropic bills every token of
    // such a request at the long-context rate ($6 / $22.50 / $0.60 / $7.50
    // per million for input, output, cache read, cache write). ccusage's
    // figure is that day at the base rate ($3 / $15 / $0.30 / $3.75), so it
    // under-counts; ours prices the long request as billed.
    const atRates = (rates: number[], turns: typeof laterTurns) =>
      turns.reduce((sum, t) => {
        const u = t.usage as Record<string, number>;
        const kinds = [u.input_tokens, u.output_tokens, u.cache_read_input_tokens, u.cache_creation_input_tokens];
        return sum + kinds.reduce((s2, n, i) => s2 + n * rates[i], 0);
      }, 0);
    const base = [3, 15, 0.3, 3.75];
    const long = [6, 22.5, 0.6, 7.5];
    expect(Math.round(theirs.get(LONG_PROMPT_DAY)!.cost * 1e6)).toBe(Math.round(atRates(base, laterTurns)));
    expect(mine.get(LONG_PROMPT_DAY)!.costMicros).toBe(Math.round(atRates(base, laterTurns.slice(0, 1)) + atRates(long, laterTurns.slice(1))));
  }, REAL_PROCESSES_MS);

  it('Codex: tokens per day and model equal, cost within 1 %; a repeated token_count counted once', () => {
    const report = tool('ccusage-codex', ['daily', '--json', '--offline', '--timezone', TZ]);
    const theirs = new Map<string, { input: number; output: number; cost: number }>();
    for (const day of report.daily as Json[]) {
      const models = Object.entries(day.models as Record<string, Json>);
      expect(models).toHaveLength(1); // the day's cost is the model's
      for (const [name, m] of models) {
        theirs.set(`${isoDay(String(day.date))} ${name}`, { input: m.inputTokens as number, output: m.outputTokens as number, cost: Number(day.costUSD) });
      }
    }
    const mine = ours('codex', [...new Set([...theirs.keys()].map((k) => k.split(' ')[0]))]);
    expect([...mine.keys()].sort()).toEqual(['2025-06-03 gpt-5-codex', '2025-06-06 gpt-5-codex']);
    expect([...theirs.keys()].sort()).toEqual([...mine.keys()].sort());
    for (const [key, them] of theirs) {
      const me = mine.get(key)!;
      // Codex writes some token_count events twice with unchanged totals
      // (the running total does not move, so it is one response); ccusage
      // adds the second copy's figures again and counts that day double.
      const copies = key.startsWith(REPEATED_EVENTS_DAY) ? 2 : 1;
      expect({ key, input: me.input * copies, output: me.output * copies }).toEqual({ key, input: them.input, output: them.output });
      expect(Math.abs((me.costMicros! * copies) / 1e6 - them.cost)).toBeLessThanOrEqual(them.cost * 0.01);
    }
  }, REAL_PROCESSES_MS);
});

const REPEATED_EVENTS_DAY = '2025-06-06';

// ccusage-codex names days as "Jun 03, 2025"; ours are YYYY-MM-DD.
function isoDay(day: string): string {
  const parsed = new Date(`${day} 12:00:00Z`);
  return Number.isNaN(parsed.getTime()) ? day : parsed.toISOString().slice(0, 10);
}
