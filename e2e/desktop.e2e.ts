// The program on the desktop: close-to-tray, the tray menu and icon, a second
// start, "Quit", and the tray's language. The program runs on the suite's
// D-Bus session; a small tray host (desktop-tray-host.py) stands in for the
// panel when a test needs a tray. The window's state is read through the test
// build's application actions, which GApplication exports on the bus.
import { execFile, spawn, type ChildProcess } from 'node:child_process';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterEach, describe, expect, it } from 'vitest';
import { makeTempDir, programBinary, startProgram, waitForApplicationNameReleased, type Program } from './harness';

const run = promisify(execFile);
const appId = 'org.threadkeep.Threadkeep';
const appPath = '/org/threadkeep/Threadkeep';

async function gdbus(dest: string, path: string, method: string, ...args: string[]): Promise<string> {
  const command = ['call', '--session', '--dest', dest, '--object-path', path, '--method', method, '--', ...args];
  const { stdout } = await run('gdbus', command, { maxBuffer: 1 << 20 });
  return stdout;
}

async function waitFor<T>(what: string, probe: () => Promise<T | undefined>, timeoutMs = 45_000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  let last: unknown;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value !== undefined) return value;
    } catch (error) {
      last = error;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ''}`);
}

interface WindowState {
  visible: boolean;
  iconified: boolean;
  windows: number;
}

async function windowState(): Promise<WindowState> {
  await gdbus(appId, appPath, 'org.gtk.Actions.Activate', 'test-refresh-window-state', '[]', '{}');
  const out = await gdbus(appId, appPath, 'org.gtk.Actions.Describe', 'test-window-state');
  const flag = (name: string) => new RegExp(`'${name}': <true>`).test(out);
  const windows = /'windows': <uint32 (\d+)>/.exec(out);
  return { visible: flag('visible'), iconified: flag('iconified'), windows: windows ? Number(windows[1]) : 0 };
}

async function action(name: string): Promise<void> {
  await gdbus(appId, appPath, 'org.gtk.Actions.Activate', name, '[]', '{}');
}

function exited(child: ChildProcess): Promise<number | null> {
  if (child.exitCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => child.once('exit', (code) => resolve(code)));
}

interface TrayHost {
  process: ChildProcess;
  items: string[];
  stop(): Promise<void>;
}

async function startTrayHost(): Promise<TrayHost> {
  const child = spawn('/usr/bin/python3', [join(__dirname, 'desktop-tray-host.py')], { stdio: ['ignore', 'pipe', 'inherit'] });
  const items: string[] = [];
  let ready = false;
  // A line can arrive in several pieces: only complete lines count.
  let pending = '';
  child.stdout!.setEncoding('utf8').on('data', (chunk: string) => {
    pending += chunk;
    const lines = pending.split('\n');
    pending = lines.pop() ?? '';
    for (const line of lines) {
      if (line === 'ready') ready = true;
      const m = /^registered (\S+)/.exec(line);
      if (m) items.push(m[1]);
    }
  });
  await waitFor('the tray host', async () => (ready ? true : undefined));
  return {
    process: child,
    items,
    stop: async () => {
      child.kill('SIGTERM');
      await exited(child);
    },
  };
}

const cleanups: Array<() => Promise<void> | void> = [];
// Every clean-up runs even when an earlier one fails, so a program or tray
// host is never left behind for the next test to meet on the bus.
afterEach(async () => {
  const failures: unknown[] = [];
  while (cleanups.length) {
    try {
      await cleanups.pop()!();
    } catch (error) {
      failures.push(error);
    }
  }
  if (failures.length > 0) throw failures[0];
});

async function launchDirect(): Promise<ChildProcess> {
  await waitForApplicationNameReleased();
  const home = makeTempDir('tk-desktop-');
  const child = spawn(programBinary, [], {
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, '.local/share'),
      WEBKIT_DISABLE_DMABUF_RENDERER: '1',
      // The accessibility bus is started on demand by the first program on a
      // fresh session bus, and that start can stall a busy machine for long.
      NO_AT_BRIDGE: '1',
    },
    stdio: ['ignore', 'ignore', process.env.TK_E2E_VERBOSE ? 'inherit' : 'ignore'],
  });
  cleanups.push(async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await exited(child);
    }
    // The web engine's own processes may still be leaving their folders.
    rmSync(home, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
  });
  return child;
}

async function startWithTray(): Promise<{ program: ChildProcess; item: string }> {
  const host = await startTrayHost();
  cleanups.push(() => host.stop());
  const program = await launchDirect();
  const item = await waitFor('the tray icon', async () => host.items[0]);
  await waitFor('the window', async () => ((await windowState()).visible ? true : undefined));
  return { program, item };
}

const menuEvent = (item: string, id: number) =>
  gdbus(item, '/MenuBar', 'com.canonical.dbusmenu.Event', String(id), 'clicked', '<"">', '0');

async function menuLabels(item: string): Promise<string[]> {
  const out = await gdbus(item, '/MenuBar', 'com.canonical.dbusmenu.GetLayout', '0', '-1', '[]');
  return [...out.matchAll(/'label': <'([^']*)'>/g)].map((m) => m[1]);
}

const hidden = async () => ((await windowState()).visible ? undefined : true);
const shown = async () => ((await windowState()).visible ? true : undefined);

describe('with a tray', () => {
  it('hides on close, comes back from the menu and from a left click, and quits with 0 while hidden', async () => {
    const { program, item } = await startWithTray();
    expect(await menuLabels(item)).toEqual(['Show window', 'Quit']);

    await action('test-close-window');
    await waitFor('the window to hide', hidden);
    expect(program.exitCode).toBeNull();

    await menuEvent(item, 1); // "Show window"
    await waitFor('the window to come back', shown);

    await action('test-close-window');
    await waitFor('the window to hide', hidden);
    await gdbus(item, '/StatusNotifierItem', 'org.kde.StatusNotifierItem.SecondaryActivate', '0', '0');
    await new Promise((r) => setTimeout(r, 300));
    expect((await windowState()).visible).toBe(false);
    await gdbus(item, '/StatusNotifierItem', 'org.kde.StatusNotifierItem.Activate', '0', '0');
    await waitFor('the window to come back', shown);

    await action('test-close-window');
    await waitFor('the window to hide', hidden);
    await menuEvent(item, 2); // "Quit"
    expect(await exited(program)).toBe(0);
  });

  it('a second start shows the hidden window and opens no other', async () => {
    const { program } = await startWithTray();
    await action('test-close-window');
    await waitFor('the window to hide', hidden);

    const second = spawn(programBinary, ['ignored-argument'], { env: process.env, stdio: 'ignore' });
    expect(await exited(second)).toBe(0);
    await waitFor('the window to come back', shown);
    expect((await windowState()).windows).toBe(1);
    expect(program.exitCode).toBeNull();
  });
});

describe('without a tray', () => {
  it('closing the window ends the program', async () => {
    const program = await launchDirect();
    await waitFor('the window', shown);
    await action('test-close-window');
    expect(await exited(program)).toBe(0);
  });
});

describe('set_tray_locale', () => {
  let program: Program | undefined;
  afterEach(async () => {
    await program?.stop();
    program = undefined;
  });

  it('switches both labels, as the tray host reads them', async () => {
    const host = await startTrayHost();
    cleanups.push(() => host.stop());
    program = await startProgram();
    const item = await waitFor('the tray icon', async () => host.items[0]);

    const cases: Array<[string, string[]]> = [
      ['zh', ['显示窗口', '退出']],
      ['en', ['Show window', 'Quit']],
      ['ZH', ['显示窗口', '退出']],
      ['zh-CN', ['Show window', 'Quit']],
    ];
    for (const [locale, labels] of cases) {
      expect(await program.invoke('set_tray_locale', { locale })).toEqual({ ok: true, value: null });
      expect(await menuLabels(item), locale).toEqual(labels);
    }
  });

  it('answers null when there is no tray', async () => {
    program = await startProgram();
    expect(await program.invoke('set_tray_locale', { locale: 'zh' })).toEqual({ ok: true, value: null });
  });
});
