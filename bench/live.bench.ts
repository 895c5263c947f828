// The live archive in the real program, over a home of LIVE_BENCH_SOURCES
// (default 5,000) watched sources:
//   latency   a line appended to the open session's log, to its message
//             drawn in the page, over LIVE_BENCH_WRITES (20) writes: median
//             and worst (target: median under 1 s), beside the same-run
//             floor: the watcher's 500 ms pause plus the page's own bridge
//             calls for one change (list the file, read it) timed alone;
//   idle CPU  CPU time of the program (the normal build, started on the same
//             home and cache once the latency part is done) and of its web
//             process over LIVE_BENCH_IDLE_S (60) idle seconds, as a share of
//             one core (target: under 1 %), beside the same program over an
//             empty home in the same run. The test build is not measured
//             here: its event-loop probe ticks every millisecond.
import { execFileSync, spawn } from 'node:child_process';
import { appendFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { programBinary, startProgram, type Program } from '../e2e/harness';

const sources = Number(process.env.LIVE_BENCH_SOURCES ?? 5000);
const writes = Number(process.env.LIVE_BENCH_WRITES ?? 20);
const idleSeconds = Number(process.env.LIVE_BENCH_IDLE_S ?? 60);
const scratch = mkdtempSync(join(tmpdir(), 'tk-live-bench-'));
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const SESSION = '7e57c0de-0000-4000-8000-000000000001';

const releaseBinary = resolve(process.env.THREADKEEP_RELEASE_BINARY ?? programBinary.replace(/-testbuild$/, ''));

// The program and the processes it started (its web process), through /proc.
function processesOf(program: number): number[] {
  const pids = readdirSync('/proc').filter((p) => /^\d+$/.test(p));
  const found = [program];
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      if (stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1] === String(program)) found.push(Number(pid));
    } catch {
      // gone
    }
  }
  return found;
}

// User and system CPU time of a process, in clock ticks.
function cpuTicks(pid: number): number {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const rest = fields.slice(fields.lastIndexOf(')') + 2).split(' ');
  return Number(rest[11]) + Number(rest[12]);
}

// The normal program on `home`, left alone after its start-up scan.
async function idleShare(home: string, dataHome: string): Promise<{ program: number; web: number }> {
  const child = spawn(releaseBinary, [], { env: { ...process.env, HOME: home, XDG_DATA_HOME: dataHome }, stdio: 'ignore' });
  try {
    await sleep(20_000);
    return await measureIdle(child.pid!);
  } finally {
    const exited = new Promise((done) => child.once('exit', done));
    child.kill('SIGTERM');
    await Promise.race([exited, sleep(5000)]);
    child.kill('SIGKILL');
  }
}

async function measureIdle(pid: number): Promise<{ program: number; web: number }> {
  const hz = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
  const [program, ...children] = processesOf(pid);
  const before = [program, ...children].map(cpuTicks);
  await sleep(idleSeconds * 1000);
  const after = [program, ...children].map(cpuTicks);
  const share = (ticks: number) => ticks / hz / idleSeconds;
  const childTicks = after.slice(1).reduce((sum, t, i) => sum + t - before[i + 1], 0);
  return { program: share(after[0] - before[0]), web: share(childTicks) };
}

const pct = (share: number) => `${(share * 100).toFixed(2)} %`;

function claudeLine(text: string, at: number): string {
  return (
    JSON.stringify({
      type: 'assistant',
      sessionId: SESSION,
      cwd: '/w',
      timestamp: new Date(at).toISOString(),
      message: { role: 'assistant', content: [{ type: 'text', text }] },
    }) + '\n'
  );
}

// Resolves in the page with the time the marker's text was drawn.
const DRAWN = `
  const [marker, done] = [arguments[0], arguments[arguments.length - 1]];
  const list = () => document.querySelector('.message-list');
  const found = () => (list()?.textContent ?? '').includes(marker);
  if (found()) return done(Date.now());
  const observer = new MutationObserver(() => {
    if (found()) { observer.disconnect(); done(Date.now()); }
  });
  observer.observe(document.body, { childList: true, subtree: true, characterData: true });
  setTimeout(() => { observer.disconnect(); done(-1); }, 20000);
`;

async function latency(program: Program, log: string): Promise<void> {
  const { driver } = program;
  await driver.executeScript(
    `document.querySelector(arguments[0]).click()`,
    `.session-button[data-session-id=${JSON.stringify(`claude-code:${log}`)}]`,
  );
  await program.find('.message-list', 30_000);
  await driver.manage().setTimeouts({ script: 30_000 });
  const taken: number[] = [];
  let clock = Date.UTC(2026, 5, 1);
  for (let n = 0; n < writes; n++) {
    await driver.executeScript(`const c = document.querySelector('.content'); c.scrollTop = c.scrollHeight;`);
    const marker = `live-marker-${n}-${Date.now()}`;
    const drawn = driver.executeAsyncScript<number>(DRAWN, marker);
    // The observer is in place before the write.
    await sleep(50);
    const wrote = Date.now();
    appendFileSync(log, claudeLine(`Reply with ${marker}.`, (clock += 1000)));
    const at = await drawn;
    taken.push(at < 0 ? Number.POSITIVE_INFINITY : at - wrote);
    await sleep(700);
  }
  // The floor: the same bridge calls the page makes for one change, timed alone.
  const floor: number[] = [];
  for (let n = 0; n < 5; n++) {
    const started = Date.now();
    await program.invoke('list_log_files', { within: [log] });
    await program.invoke('read_log_file', { path: log });
    floor.push(Date.now() - started);
  }
  const ms = (v: number) => (Number.isFinite(v) ? `${v.toFixed(0)} ms` : 'not drawn');
  console.log(
    `write -> drawn over ${writes} writes: median ${ms(median(taken))} (target < 1000 ms), worst ${ms(Math.max(...taken))}; ` +
      `same-run floor: 500 ms pause + ${median(floor)} ms of bridge calls`,
  );
}

async function main(): Promise<void> {
  const home = join(scratch, 'home');
  execFileSync(
    'python3',
    [resolve('bench/gen_home.py'), home, '--seed', '17', '--sources', String(sources), '--folders', String(Math.max(10, sources / 10)),
      '--target-mb', '20', '--copilot-sessions', '0', '--opencode-sessions', '0'],
    { stdio: ['ignore', 'ignore', 'inherit'] },
  );
  const project = join(home, '.claude', 'projects', '-w-live');
  mkdirSync(project, { recursive: true });
  const log = join(project, `${SESSION}.jsonl`);
  writeFileSync(log, claudeLine('The session being followed.', Date.UTC(2026, 5, 1)));

  // One program at a time: a second start would hand over to the first.
  const dataHome = join(scratch, 'data');
  const program = await startProgram({ home, dataHome });
  try {
    await program.find('[data-scan-status="done"]', 600_000);
    await latency(program, log);
  } finally {
    await program.stop();
  }
  try {
    const busy = await idleShare(home, dataHome);
    const empty = join(scratch, 'empty');
    mkdirSync(empty);
    const quiet = await idleShare(empty, join(scratch, 'data-empty'));
    console.log(
      `idle CPU over ${idleSeconds} s with ${sources} watched sources: program ${pct(busy.program)} of one core ` +
        `(target < 1 %), web process ${pct(busy.web)}; same-run baseline over an empty home: program ` +
        `${pct(quiet.program)}, web process ${pct(quiet.web)}`,
    );
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

await main();
