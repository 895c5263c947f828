// The scan in the real program, against baselines measured in the same run
// on the same corpus:
//   cold scan   start of a program with an empty cache to the "done" status,
//               with log MB/s, messages/s, peak memory of all its processes
//               (program, web and network process, summed while sampling),
//               and the longest main-thread gap in the page;
//   floor       the bare single-writer program (bench_bulk_writer) storing
//               the same writes into the same schema with the best settings;
//   old build   the same cold scan by another build of the program, when
//               SCAN_BENCH_BASELINE names its test build (for example one
//               of an earlier commit in a separate worktree);
//   stages      discovery (list_log_files), reading (every source through
//               the bridge, four at once), parsing (the page's parsers in
//               Node, divided by the core threads the scan uses), and with
//               SCAN_BENCH_INCREMENTAL=1 indexing (cache_sessions in batches
//               of 25 into an empty cache, the index kept up as it goes);
//   warm start  a program start over 5,000 cached, unchanged sessions to the
//               list drawn.
//   fair        with SCAN_BENCH_BASELINE, both builds' cold scans of a home
//               of the same options holding only the agents the old build
//               knows (SCAN_BENCH_BASELINE_AGENTS), so both do the same work;
// Sizes: SCAN_BENCH_MB (default 1000), SCAN_BENCH_WARM (default 5000), and
// SCAN_BENCH_ONLY=cold stops after this build's cold scan, =large runs only
// the large home; SCAN_BENCH_LARGE=N adds a cold scan of N sessions of even, small size
// (20000 makes the 1.4 GB home of a heavy user).
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync, appendFileSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { invokeOutside, queryCache } from '../e2e/fixtures-home';
import { programBinary, startProgram, type Program } from '../e2e/harness';
import { FRAME_PROBE, findProcesses, memorySizes, type FrameProbe } from './programProcesses';
import type { AgentId, Session } from '../ui/model/session';
import { toSessionSummary } from '../ui/model/rules';
import { parseSession } from '../ui/parsers/index';
import type { CacheWrite, LogFile } from '../ui/state/records';
import { cacheWriteFor } from '../ui/scan/searchText';
import { defaultGroupsInFlight } from '../ui/scan/core';
import { parseOptionsFor } from '../ui/scan/sourceStamp';

const coldMb = Number(process.env.SCAN_BENCH_MB ?? 1000);
const warmSessions = Number(process.env.SCAN_BENCH_WARM ?? 5000);
const generator = resolve('bench/gen_home.py');
const scratch = mkdtempSync(join(process.env.SCAN_BENCH_TMP ?? tmpdir(), 'tk-scan-bench-'));

const fmt = (ms: number) => `${(ms / 1000).toFixed(2)} s`;
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

function generate(name: string, args: string[]): string {
  const home = join(scratch, name);
  execFileSync('python3', [generator, home, ...args], { stdio: ['ignore', 'ignore', 'inherit'] });
  return home;
}

function sizeOf(dir: string): number {
  let total = 0;
  for (const entry of readdirSync(dir, { withFileTypes: true, recursive: true })) {
    if (entry.isFile()) total += statSync(join(entry.parentPath, entry.name)).size;
  }
  return total;
}

function peakMb(pid: number | undefined): string {
  if (pid === undefined) return 'n/a';
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmHWM:'));
  return line ? `${(Number(line.replace(/\D+/g, '')) / 1024).toFixed(0)} MB` : 'n/a';
}

interface MemoryPeaks {
  // Largest sum of the processes' resident sizes: shared pages count once
  // per process that maps them.
  rss: number;
  // Largest sum of their proportional sizes: every page counts once.
  pss: number;
}

// The peaks of the memory of all the program's processes together, sampled
// every 200 ms until stopped, in MB.
function sampleTotalMemory(home: string, binary: string): () => MemoryPeaks {
  let rss = 0;
  let pss = 0;
  const timer = setInterval(() => {
    const sizes = Object.values(findProcesses(home, binary)).map(memorySizes);
    rss = Math.max(rss, sizes.reduce((sum, one) => sum + one.rss, 0));
    pss = Math.max(pss, sizes.reduce((sum, one) => sum + one.pss, 0));
  }, 200);
  return () => {
    clearInterval(timer);
    return { rss, pss };
  };
}

// Wall-clock start of a process, in ms since 1970.
function startedAtMs(pid: number): number {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const boot = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))![1]);
  const hz = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
  return boot * 1000 + (ticks / hz) * 1000;
}


// The scan's end status, and when (ms since 1970) the page first showed the
// search index being built (0 when it never did).
async function waitForDone(program: Program, timeoutMs: number): Promise<string> {
  return (await waitForPhases(program, timeoutMs)).status;
}

async function waitForPhases(program: Program, timeoutMs: number): Promise<{ status: string; indexingAt: number }> {
  const deadline = Date.now() + timeoutMs;
  let indexingAt = 0;
  while (Date.now() < deadline) {
    const [text, indexing] = await program.driver.executeScript<[string | null, boolean]>(
      'const n = document.querySelector(\'[data-scan-status="done"], [data-scan-status="error"]\'); ' +
        'return [n ? n.getAttribute("data-scan-status") + ": " + n.textContent : null, document.querySelector(\'[data-scan-progress="index"]\') !== null];',
    );
    if (indexing && indexingAt === 0) indexingAt = Date.now();
    if (text) return { status: text, indexingAt };
    await sleep(100);
  }
  throw new Error('the scan did not end in time');
}

interface ColdScan {
  ms: number;
  // From the process start to the page showing the index being built, and
  // from there to done (0 when the page never showed it).
  sourcesMs: number;
  indexMs: number;
  messages: number;
  // The sources the scan stored (read and parsed), for the floor's writes.
  stored: Set<string>;
  peak: MemoryPeaks;
  reading: number;
}

async function coldScan(label: string, home: string, logBytes: number, binary = programBinary, withStages = false): Promise<ColdScan> {
  const dataHome = join(scratch, `data-cold-${label.replace(/\W+/g, '-')}`);
  const started = Date.now();
  const program = await startProgram({ home, dataHome, binary });
  const stopSampling = sampleTotalMemory(home, binary);
  try {
    await program.driver.executeScript(FRAME_PROBE);
    await program.service('test_loop_probe');
    const { status, indexingAt } = await waitForPhases(program, 60 * 60_000);
    const doneAt = Date.now();
    const wall = doneAt - started;
    const peakTotal = stopSampling();
    const { program: pid, web, network } = findProcesses(home, binary);
    const startAt = pid ? startedAtMs(pid) : started;
    const sinceStart = doneAt - startAt;
    const sourcesMs = indexingAt ? indexingAt - startAt : sinceStart;
    const indexMs = indexingAt ? doneAt - indexingAt : 0;
    const probe = await program.driver.executeScript<FrameProbe>('return window.__tkProbe;');
    const loop = await program.service<{ maxGapMs: number }>('test_loop_probe');
    const messages = Number(queryCache<{ n: number }>(dataHome, 'SELECT coalesce(sum(message_count), 0) AS n FROM session_cache')[0]?.n ?? 0);
    const stored = new Set(queryCache<{ source_key: string }>(dataHome, 'SELECT source_key FROM source_state').map((r) => r.source_key));
    console.log(`cold scan, ${label}: ${status.slice(0, 140)}`);
    console.log(
      `  time from process start to done: ${fmt(sinceStart)} (${(logBytes / 1e6 / (sinceStart / 1000)).toFixed(1)} MB/s of logs, ` +
        `${Math.round(messages / (sinceStart / 1000)).toLocaleString('en-US')} messages/s of ${messages.toLocaleString('en-US')})`,
    );
    if (indexMs > 0) console.log(`  sources phase to ${fmt(sourcesMs)}, then the index build shown for ${fmt(indexMs)} (polled every 100 ms)`);
    console.log(
      `  peak resident memory: all processes together ${peakTotal.rss.toFixed(0)} MB, ` +
        `${peakTotal.pss.toFixed(0)} MB with shared pages counted once (sampled every 200 ms); ` +
        `peaks apart: program ${peakMb(pid)}, web process ${peakMb(web)}, network process ${peakMb(network)}`,
    );
    console.log(
      `  longest page frame gap: ${probe.maxGap.toFixed(0)} ms (${probe.over100} gaps over 100 ms); ` +
        `long-task observer: ${probe.longTaskSupported ? `${probe.longTask.toFixed(0)} ms` : 'not supported'}; ` +
        `native event loop: ${loop.value?.maxGapMs.toFixed(0) ?? 'n/a'} ms`,
    );
    return { ms: sinceStart, sourcesMs, indexMs, messages, stored, peak: peakTotal, reading: withStages ? await readingStage(program) : 0 };
  } finally {
    stopSampling();
    await program.stop();
    rmSync(dataHome, { recursive: true, force: true });
  }
}

// Run in the program whose scan has ended, so nothing else competes.
async function readingStage(program: Program): Promise<number> {
  {
    await program.driver.manage().setTimeouts({ script: 30 * 60_000 });
    return await program.driver.executeAsyncScript<number>(`
      const done = arguments[0];
      const post = (name, args) => fetch('/__invoke/' + name, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Threadkeep-Bridge': '1' }, body: JSON.stringify(args) }).then((r) => r.text());
      (async () => {
        const files = JSON.parse(await post('list_log_files', {}));
        const t0 = performance.now();
        let next = 0;
        const lane = async () => { while (next < files.length) { const f = files[next++]; await post('read_log_file', { path: f.path }); } };
        await Promise.all([lane(), lane(), lane(), lane()]);
        done(performance.now() - t0);
      })().catch((e) => done(-1));
    `);
  }
}

function textOf(env: Record<string, string>, file: LogFile): string {
  const plain = !file.path.includes('://') && !file.path.endsWith('.zstd');
  return plain ? readFileSync(file.path, 'utf8') : invokeOutside<string>(env, 'read_log_file', { path: file.path });
}

// Parses every source in Node as the page would and keeps the writes in
// batches of 25, one JSON array per line, for the floor and (optionally) the
// incremental indexing stage. Only the sources the program's scan stored are
// taken (it skips, say, files over its size limit), so the floor stores the
// same rows.
function parseStage(home: string, writesFile: string, stored: Set<string>): { parse: number; listing: number; env: Record<string, string> } {
  const env = { HOME: home, XDG_DATA_HOME: join(scratch, 'data-index') };
  const t0 = performance.now();
  const files = invokeOutside<LogFile[]>(env, 'list_log_files');
  const listing = performance.now() - t0;
  let parse = 0;
  let batch: CacheWrite[] = [];
  writeFileSync(writesFile, '');
  const keep = () => {
    appendFileSync(writesFile, `${JSON.stringify(batch)}\n`);
    batch = [];
  };
  for (const file of files) {
    if (!stored.has(file.path)) continue;
    const text = textOf(env, file);
    const t = performance.now();
    const result = parseSession(file.agent as AgentId, text, file.path, parseOptionsFor(file.stamp));
    parse += performance.now() - t;
    const session: Session | null = result.session;
    const summary = session ? toSessionSummary(session, file.path, file.stamp) : null;
    batch.push(cacheWriteFor(file.path, file.stamp, result.skippedLines, session, summary));
    if (batch.length >= 25) keep();
  }
  if (batch.length > 0) keep();
  return { parse, listing, env };
}

// The floor: the bare writer over the same writes; its own SQLite time, and
// its parts.
interface Floor {
  ms: number;
  loadMs: number;
  indexMs: number;
  rows: number;
}

function floorStage(writesFile: string): Floor {
  const writer = resolve(process.env.BUILD_DIR ?? 'build', 'bench', 'bench_bulk_writer');
  const db = join(scratch, 'floor', 'threadkeep.db');
  mkdirSync(join(scratch, 'floor'), { recursive: true });
  const out = execFileSync(writer, [writesFile, db]).toString();
  rmSync(join(scratch, 'floor'), { recursive: true, force: true });
  const [, seconds, rows, load, index] = /seconds ([\d.]+) rows (\d+) load ([\d.]+) index ([\d.]+)/.exec(out)!;
  return { ms: Number(seconds) * 1000, loadMs: Number(load) * 1000, indexMs: Number(index) * 1000, rows: Number(rows) };
}

// cache_sessions in batches of 25 into an empty cache, through the command runner.
function incrementalStage(env: Record<string, string>, writesFile: string): number {
  invokeOutside(env, 'prune_cache', { keepSourceKeys: [] });
  let index = 0;
  for (const line of readFileSync(writesFile, 'utf8').split('\n')) {
    if (line === '') continue;
    const t = performance.now();
    invokeOutside(env, 'cache_sessions', { writes: JSON.parse(line) });
    index += performance.now() - t;
  }
  return index;
}

async function warmStart(home: string): Promise<void> {
  const dataHome = join(scratch, 'data-warm');
  const first = await startProgram({ home, dataHome });
  let count = 0;
  try {
    const status = await waitForDone(first, 30 * 60_000);
    // The list the scan ended with; the view may draw it a moment later.
    count = Number(/Found (\d+) session/.exec(status)?.[1] ?? 0);
  } finally {
    await first.stop();
  }
  const program = await startProgram({ home, dataHome, waitForPage: false });
  try {
    let drawnAt = 0;
    let polls = 0;
    const deadline = Date.now() + 60_000;
    while (Date.now() < deadline) {
      polls += 1;
      const now = await program.driver.executeScript<number>(
        `return Number(document.querySelector(".session-list .virtual-rows")?.dataset.sessions ?? 0) >= ${count} ? Date.now() : 0;`,
      );
      if (now) {
        drawnAt = now;
        break;
      }
      await sleep(20);
    }
    const { program: pid } = findProcesses(home, programBinary);
    const status = await waitForDone(program, 60_000);
    if (!drawnAt || !pid) throw new Error('the list was not drawn');
    console.log(`warm start over ${count} cached sessions: ${status.slice(0, 100)}`);
    const start = startedAtMs(pid);
    console.log(`  process start to the list drawn: ${fmt(drawnAt - start)} (an upper bound: poll ${polls} saw it${polls === 1 ? ', the first, so the list may have been drawn earlier' : ', polling every 20 ms'})`);
    // Where the time went, from the page's own timing entries.
    const timing = await program.driver.executeScript<{ origin: number; dom: number; calls: [string, number, number][] }>(`
      const nav = performance.getEntriesByType('navigation')[0];
      return {
        origin: performance.timeOrigin,
        dom: nav ? nav.domContentLoadedEventEnd : 0,
        calls: performance.getEntriesByType('resource')
          .filter((e) => e.name.includes('__invoke/list_log_files') || e.name.includes('__invoke/load_cache_snapshot'))
          .map((e) => [e.name.split('/').pop(), e.startTime, e.responseEnd]),
      };
    `);
    const at = (ms: number) => `${((timing.origin + ms - start) / 1000).toFixed(2)} s`;
    console.log(
      `  page navigation began at ${at(0)} (native start, web process, automation session), ` +
        `document loaded at ${at(timing.dom)}` +
        timing.calls.map(([name, from, to]) => `; ${name} ${at(from)} to ${at(to)}`).join(''),
    );
  } finally {
    await program.stop();
  }
}

async function main(): Promise<void> {
  // SCAN_BENCH_ONLY=warm skips the cold scans and their stages.
  if (process.env.SCAN_BENCH_ONLY === 'large') {
    await largePart(Number(process.env.SCAN_BENCH_LARGE ?? 20000));
    return;
  }
  if (process.env.SCAN_BENCH_ONLY !== 'warm') {
    await coldPart();
    const large = Number(process.env.SCAN_BENCH_LARGE ?? 0);
    if (large > 0) await largePart(large);
  }
  if (process.env.SCAN_BENCH_ONLY === 'cold') return;
  const warmHome = generate('warm', ['--seed', '12', '--sources', String(warmSessions), '--target-mb', '40', '--copilot-sessions', '0', '--opencode-sessions', '0']);
  await warmStart(warmHome);
}

// The agents the baseline build reads, for a home where both builds do the
// same work: by default the twelve of the build before the agents added since
// (commit 2e06278); SCAN_BENCH_BASELINE_AGENTS names others.
const baselineAgents = process.env.SCAN_BENCH_BASELINE_AGENTS ??
  'claude-code,codex,cursor,antigravity,workbuddy,openclaw,codebuddy,kimi,dsh,gemini,copilot,opencode';

function coldHomeOptions(mb: number): string[] {
  return [
    '--seed', '11', '--sources', String(Math.max(200, Math.round(mb * 3))), '--folders', '60',
    '--target-mb', String(mb), '--long-tail', '--copilot-sessions', '40', '--opencode-sessions', '40',
  ];
}

const perSecond = (scan: ColdScan) => scan.messages / (scan.ms / 1000);

async function coldPart(): Promise<void> {
  console.log(`corpus: about ${coldMb} MB of logs, long tail of sizes; ${defaultGroupsInFlight(availableParallelism())} groups of sources in flight in the core`);
  // SCAN_BENCH_HOME reuses a home generated before with the same options.
  const given = process.env.SCAN_BENCH_HOME;
  const coldHome = given ?? generate('cold', coldHomeOptions(coldMb));
  const logBytes = sizeOf(coldHome);
  console.log(`generated ${(logBytes / 1e6).toFixed(0)} MB`);

  const ours = await coldScan('this build', coldHome, logBytes, programBinary, true);
  if (process.env.SCAN_BENCH_ONLY === 'cold') return;
  const baselineBinary = process.env.SCAN_BENCH_BASELINE;
  const old = baselineBinary ? await coldScan(`old build ${baselineBinary}`, coldHome, logBytes, baselineBinary) : null;

  // The same options with only the agents the old build knows, so both
  // builds read every source: SCAN_BENCH_FAIR_HOME reuses one made before.
  let fair: { ours: ColdScan; old: ColdScan } | null = null;
  if (baselineBinary) {
    const givenFair = process.env.SCAN_BENCH_FAIR_HOME;
    const fairHome = givenFair ?? generate('cold-fair', [...coldHomeOptions(coldMb), '--agents', baselineAgents]);
    const fairBytes = sizeOf(fairHome);
    console.log(`home with only the old build's agents (${baselineAgents}): ${(fairBytes / 1e6).toFixed(0)} MB`);
    fair = {
      ours: await coldScan('this build, old agents only', fairHome, fairBytes),
      old: await coldScan('old build, old agents only', fairHome, fairBytes, baselineBinary),
    };
    if (!givenFair) rmSync(fairHome, { recursive: true, force: true });
  }

  const writesFile = join(scratch, 'writes.ndjson');
  const stages = parseStage(coldHome, writesFile, ours.stored);
  const floor = floorStage(writesFile);
  const workers = defaultGroupsInFlight(availableParallelism());
  const table: [string, number][] = [
    ['discovery (list_log_files)', stages.listing],
    ['reading through the bridge, 4 at once (no longer the scan\'s path)', ours.reading],
    [`parsing (${fmt(stages.parse)} on one thread / ${workers} core threads)`, stages.parse / workers],
    [`floor: bare single writer, same writes and schema, index built once (${floor.rows.toLocaleString('en-US')} rows of ${ours.stored.size} sources)`, floor.ms],
    ['  of which the rows stored', floor.loadMs],
    ['  of which the index built in one pass', floor.indexMs],
  ];
  if (process.env.SCAN_BENCH_INCREMENTAL === '1') {
    table.push(['indexing incrementally (cache_sessions, batches of 25)', incrementalStage(stages.env, writesFile)]);
  }
  console.log('stages alone, same corpus, same run:');
  for (const [name, ms] of table) console.log(`  ${name}: ${fmt(ms)}`);
  console.log(`cold scan / floor: ${(ours.ms / floor.ms).toFixed(2)}x (target at most 1.3x)`);
  if (ours.indexMs > 0) {
    console.log(`  sources phase / floor's rows: ${(ours.sourcesMs / floor.loadMs).toFixed(2)}x; index build / floor's index: ${(ours.indexMs / floor.indexMs).toFixed(2)}x`);
  }
  if (fair) {
    console.log(`old build / this build, same work (old agents only), by time: ${(fair.old.ms / fair.ours.ms).toFixed(2)}x faster (target at least 4x)`);
  }
  if (old) {
    console.log(
      `old build / this build on the full home: by time ${(old.ms / ours.ms).toFixed(2)}x (unequal work: the old build reads fewer sources), ` +
        `by messages per second ${(perSecond(ours) / perSecond(old)).toFixed(2)}x`,
    );
  }
  console.log(`messages per second: ${Math.round(perSecond(ours)).toLocaleString('en-US')} (stretch 25,000)`);
  console.log(`peak memory of all processes: ${ours.peak.rss.toFixed(0)} MB resident, ${ours.peak.pss.toFixed(0)} MB with shared pages counted once (target under 500 MB)`);
  if (!given) rmSync(coldHome, { recursive: true, force: true });
  rmSync(writesFile, { force: true });
}

async function largePart(sessions: number): Promise<void> {
  // SCAN_BENCH_LARGE_HOME reuses a large home generated before with the same options.
  const given = process.env.SCAN_BENCH_LARGE_HOME;
  const home = given ?? generate('large', ['--seed', '13', '--sources', String(sessions), '--folders', '200', '--target-mb', String(Math.round(sessions * 0.07))]);
  const logBytes = sizeOf(home);
  console.log(`large home: ${sessions.toLocaleString('en-US')} sessions of even size, ${(logBytes / 1e6).toFixed(0)} MB`);
  const large = await coldScan('large home', home, logBytes);
  console.log(`peak memory of all processes: ${large.peak.rss.toFixed(0)} MB resident, ${large.peak.pss.toFixed(0)} MB with shared pages counted once (target under 500 MB)`);
  if (!given) rmSync(home, { recursive: true, force: true });
}

main()
  .catch((error) => {
    console.error(error);
    process.exitCode = 1;
  })
  .finally(() => rmSync(scratch, { recursive: true, force: true }));
