// Drives the test build of the real program through WebKitWebDriver. Each
// program gets its own WebKitWebDriver process, so each has its own
// environment: a temporary HOME and XDG_DATA_HOME unless the test gives them.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { Builder, By, until, type WebDriver, type WebElement } from 'selenium-webdriver';
import { findProcesses } from '../bench/programProcesses';
import type { CommandArgs, CommandName, CommandResult } from '../ui/bridge';

const run = promisify(execFile);

// The program is a single instance on the session bus: a start while an
// earlier one still holds its name hands over to it and exits. Suites share
// one bus, so each start waits until the name is free.
export const applicationId = 'org.threadkeep.Threadkeep';

export async function waitForApplicationNameReleased(timeoutMs = 15_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    try {
      const { stdout } = await run('gdbus', [
        'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
        '--method', 'org.freedesktop.DBus.NameHasOwner', applicationId,
      ]);
      if (stdout.includes('false')) return;
    } catch {
      return; // no session bus: nothing can hold the name
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${applicationId} is still running on the session bus`);
}

export const programBinary = resolve(process.env.THREADKEEP_BINARY ?? 'build/threadkeep-testbuild');
export const invokeBinary = resolve(process.env.THREADKEEP_INVOKE ?? 'build/threadkeep-invoke');

export interface ProgramOptions {
  // The home directory the program sees (agents' logs live below it).
  home?: string;
  // XDG_DATA_HOME: where the cache and the page's storage live.
  dataHome?: string;
  // Further environment for the program (test-build hooks read some).
  env?: Record<string, string>;
  // Wait for the page's root element to have content (default true).
  waitForPage?: boolean;
  // Another build of the program (benchmarks compare builds).
  binary?: string;
}

export interface CommandOutcome<T = unknown> {
  ok: boolean;
  value?: T;
  error?: string;
}

export interface Program {
  driver: WebDriver;
  home: string;
  dataHome: string;
  env: Record<string, string>;
  // Calls a command through the page's bridge (the same POST the page makes),
  // typed as the page's command table has it. Members the page always sends
  // may be left out: the core has defaults, and tests rely on them.
  invoke<C extends CommandName>(command: C, args?: Partial<CommandArgs<C>>): Promise<CommandOutcome<CommandResult<C>>>;
  // The same POST with any name and arguments, as a hostile page could make it.
  invokeUntyped(command: string, args?: Record<string, unknown>): Promise<CommandOutcome>;
  // Calls a shell service the same way.
  service<T = unknown>(name: string, args?: Record<string, unknown>): Promise<CommandOutcome<T>>;
  find(css: string, timeoutMs?: number): Promise<WebElement>;
  // Waits for two animation frames, so a screenshot shows the latest frame.
  settle(): Promise<void>;
  stop(): Promise<void>;
  // Ends the program at once, as a crash or a power cut would, with no
  // chance to finish anything; restart() starts it again.
  kill(): Promise<void>;
  // Stops and starts again with the same home and data directories.
  restart(): Promise<void>;
}

export async function freePort(): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => resolvePort(typeof address === 'object' && address ? address.port : 0));
    });
  });
}

export async function waitForDriver(url: string, child: ChildProcess): Promise<void> {
  const deadline = Date.now() + 20_000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`);
    try {
      const response = await fetch(`${url}/status`);
      if (response.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('WebKitWebDriver did not start');
}

interface Running {
  driverProcess: ChildProcess;
  driver: WebDriver;
}

async function launch(env: Record<string, string>, waitForPage: boolean, binary = programBinary): Promise<Running> {
  await waitForApplicationNameReleased();
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, ...env },
    stdio: ['ignore', process.env.TK_E2E_VERBOSE ? 'inherit' : 'ignore', 'inherit'],
  });
  const url = `http://127.0.0.1:${port}`;
  try {
    await waitForDriver(url, driverProcess);
    const driver = await new Builder()
      .usingServer(url)
      .withCapabilities({
        browserName: 'Threadkeep',
        'webkitgtk:browserOptions': { binary, args: [] },
      })
      .build();
    if (waitForPage) {
      await driver.wait(until.elementLocated(By.css('#root > *')), 30_000);
    }
    return { driverProcess, driver };
  } catch (error) {
    driverProcess.kill('SIGTERM');
    throw error;
  }
}

// Ends the session and its driver, then waits until the program's own
// processes (found before it was asked to end) are gone: its web and network
// processes outlive it for a while, more on a busy two-processor machine,
// and may still write below its home, which the caller may remove next.
async function shutdown(running: Running, processes: readonly number[] = []): Promise<void> {
  try {
    await running.driver.quit();
  } catch {
    // the program may already have ended
  }
  await new Promise<void>((done) => {
    if (running.driverProcess.exitCode !== null) return done();
    running.driverProcess.once('exit', () => done());
    running.driverProcess.kill('SIGTERM');
    setTimeout(() => {
      running.driverProcess.kill('SIGKILL');
      done();
    }, 5_000).unref();
  });
  try {
    await waitUntilGone(processes);
  } catch {
    for (const pid of processes) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    await waitUntilGone(processes);
  }
}

// The program's processes: the program itself and its web and network processes.
function programProcesses(home: string, binary: string): number[] {
  const { program, web, network } = findProcesses(home, binary);
  return [program, web, network].filter((p): p is number => p !== undefined);
}

const callScript = `
  const [url, args, done] = arguments;
  fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Threadkeep-Bridge': '1' }, body: JSON.stringify(args) })
    .then(async (r) => { const text = await r.text(); done(r.ok ? { ok: true, value: JSON.parse(text) } : { ok: false, error: text }); })
    .catch((e) => done({ ok: false, error: 'transport: ' + String(e) }));
`;

// A process is gone once it is reaped or a zombie: it can do nothing more.
function isGone(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

async function waitUntilGone(pids: readonly number[], timeoutMs = 15_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!pids.every(isGone)) {
    if (Date.now() > deadline) throw new Error(`processes ${pids.join(', ')} outlived SIGKILL`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export function makeTempDir(prefix = 'tk-e2e-'): string {
  return mkdtempSync(join(tmpdir(), prefix));
}

// Removes a folder made by makeTempDir, after the program that used it has
// stopped. Its web processes may still be writing their caches as they end,
// for more than a second on a loaded machine (seen with four suites at once),
// hence the retries.
export function removeTempDir(dir: string | undefined): void {
  if (dir) rmSync(dir, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
}

export async function startProgram(options: ProgramOptions = {}): Promise<Program> {
  const owned: string[] = [];
  const home = options.home ?? (owned.push(makeTempDir('tk-home-')), owned[owned.length - 1]);
  const dataHome = options.dataHome ?? join(home, '.local-share-test');
  mkdirSync(dataHome, { recursive: true });
  const env: Record<string, string> = {
    HOME: home,
    XDG_DATA_HOME: dataHome,
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
    // The accessibility bus is started on demand by the first program on a
    // fresh session bus, and that start can stall a busy machine for long.
    NO_AT_BRIDGE: '1',
    ...options.env,
  };
  const waitForPage = options.waitForPage ?? true;
  const binary = options.binary ? resolve(options.binary) : programBinary;
  const removeOwned = () => owned.forEach(removeTempDir);
  let running = await launch(env, waitForPage, binary).catch((error: unknown) => {
    removeOwned();
    throw error;
  });

  const call = async <T>(url: string, args: Record<string, unknown>): Promise<CommandOutcome<T>> => {
    await running.driver.manage().setTimeouts({ script: 120_000 });
    return running.driver.executeAsyncScript<CommandOutcome<T>>(callScript, url, args);
  };

  const program: Program = {
    get driver() {
      return running.driver;
    },
    home,
    dataHome,
    env,
    invoke: (command, args = {}) => call(`/__invoke/${command}`, args),
    invokeUntyped: (command, args = {}) => call(`/__invoke/${command}`, args),
    service: (name, args = {}) => call(`/__service/${name}`, args),
    find: (css, timeoutMs = 15_000) => running.driver.wait(until.elementLocated(By.css(css)), timeoutMs),
    settle: async () => {
      await running.driver.executeAsyncScript(
        'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));',
      );
    },
    stop: async () => {
      await shutdown(running, programProcesses(home, binary));
      removeOwned();
    },
    kill: async () => {
      // The web and network processes too: left alone they outlive the
      // program for a while and may still write below its home.
      const pids = programProcesses(home, binary);
      if (pids.length === 0) throw new Error('the program is not running');
      for (const p of pids) process.kill(p, 'SIGKILL');
      await waitUntilGone(pids);
      await shutdown(running);
    },
    restart: async () => {
      await shutdown(running, programProcesses(home, binary));
      running = await launch(env, waitForPage, binary);
    },
  };
  return program;
}
