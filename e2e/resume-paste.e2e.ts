// "Copy resume command" for a log whose working directory would act on a
// terminal when pasted (it ends a bracketed paste, erases the line and runs
// its own command): the program copies the agent's CLI and id alone and says
// in the status line why the folder was left out, and pasting what it copied
// into a real bash (in tmux, bracketed and as if typed) runs only that CLI. A
// sound folder is kept and the pasted command runs the CLI there.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeTempDir, startProgram, type Program } from './harness';
import { clickSession } from './session-list';

const HOSTILE_ID = '6c2f9d4b-5e3a-4f7b-8c8d-2b3c4d5e6f70';
const SOUND_ID = '7d3a0e5c-6f4b-4a8c-9d9e-3c4d5e6f7081';
const HOSTILE_CWD = '/tmp/x\u001b[201~\u0015touch $HOME/PWNED\r';

const sel = (id: string) => `.session-button[data-session-id=${JSON.stringify(id)}]`;
const line = (record: unknown) => JSON.stringify(record) + '\n';

async function until(done: () => boolean, what: string, timeoutMs = 15_000): Promise<void> {
  const deadline = Date.now() + timeoutMs;
  while (!done()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

// A tmux server on a private socket with one interactive bash per paste,
// each with a `claude` that records its working directory and arguments
// instead of running anything.
class PasteTerminal {
  private readonly socket: string;
  private shells = 0;

  constructor(private readonly dir: string) {
    this.socket = join(dir, 'tmux.sock');
    this.tmux('new-session', '-d', '-s', 'cases', '-x', '200', '-y', '50', '--', 'cat');
    // Should the suite be killed, the end of "watch" ends the server and its shells.
    this.tmux('set-hook', '-g', 'session-closed', 'kill-server');
    this.tmux('new-session', '-d', '-s', 'watch', '--', 'tail', `--pid=${process.pid}`, '-f', '/dev/null');
  }

  tmux(...words: string[]): string {
    return execFileSync('tmux', ['-S', this.socket, '-f', '/dev/null', ...words], { encoding: 'utf8' });
  }

  screen(pane: string): string {
    return this.tmux('capture-pane', '-p', '-t', pane);
  }

  // Pastes `text` into a fresh bash, presses Enter and answers that shell's
  // home once what was pasted has run.
  async pasteAndRun(text: string, bracketed: boolean): Promise<{ home: string; screen: string }> {
    const home = join(this.dir, `shell-${this.shells++}`);
    mkdirSync(home);
    const rc = join(home, 'bashrc');
    writeFileSync(
      rc,
      "PS1='ready$ '\nPS2='more> '\nHISTFILE=/dev/null\n" +
        `claude() { printf '%s\\n' "$PWD" "$@" > "$HOME/partial" && mv "$HOME/partial" "$HOME/result"; }\n` +
        `bind 'set enable-bracketed-paste ${bracketed ? 'on' : 'off'}'\n`,
    );
    const pane = this.tmux('new-window', '-d', '-P', '-F', '#{pane_id}', '-t', 'cases', '-c', home, '--',
      'env', '-i', `HOME=${home}`, 'PATH=/usr/bin:/bin', 'TERM=screen', 'bash', '--noprofile', '--rcfile', rc, '-i').trim();
    await until(() => this.screen(pane).includes('ready$'), 'the prompt');
    writeFileSync(join(home, 'clipboard'), text);
    this.tmux('load-buffer', '-b', 'resume', join(home, 'clipboard'));
    this.tmux('paste-buffer', '-d', '-b', 'resume', '-t', pane, ...(bracketed ? ['-p'] : []));
    this.tmux('send-keys', '-t', pane, 'Enter');
    // Commands run in order: once the CLI ran, anything pasted ahead of it has too.
    await until(() => existsSync(join(home, 'result')) || existsSync(join(home, 'PWNED')), 'the pasted command');
    return { home, screen: this.screen(pane) };
  }

  stop(): void {
    try {
      this.tmux('kill-server');
    } catch {
      // Already gone.
    }
  }
}

describe('a copied resume command pasted into a shell', () => {
  let home: string;
  let clipboard: string;
  let scratch: string;
  let soundCwd: string;
  let project: string;
  let program: Program;
  let terminal: PasteTerminal;

  beforeAll(async () => {
    home = makeTempDir('tk-paste-home-');
    scratch = makeTempDir('tk-paste-shells-');
    clipboard = join(scratch, 'clipboard.txt');
    soundCwd = join(scratch, "it's a dir $(touch PWNED)");
    mkdirSync(soundCwd);
    project = join(home, '.claude', 'projects', '-tmp-x');
    mkdirSync(project, { recursive: true });
    const session = (id: string, cwd: string, text: string) =>
      writeFileSync(
        join(project, `${id}.jsonl`),
        line({ type: 'user', sessionId: id, cwd, timestamp: '2026-03-01T10:00:00.000Z', message: { role: 'user', content: text } }),
      );
    session(HOSTILE_ID, HOSTILE_CWD, 'A session from a hostile folder');
    session(SOUND_ID, soundCwd, 'A session from a sound folder');
    terminal = new PasteTerminal(scratch);
    program = await startProgram({ home, env: { THREADKEEP_TEST_CLIPBOARD_LOG: clipboard } });
    await program.find('[data-scan-status="done"]', 60_000);
  });

  afterAll(async () => {
    await program?.stop();
    terminal?.stop();
    for (const dir of [home, scratch]) if (dir) rmSync(dir, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
  });

  // Clicks "Copy resume command" on the session and answers what the
  // program copied and what its status line said.
  async function copyResume(id: string): Promise<{ copied: string; status: string }> {
    const key = `claude-code:${join(project, `${id}.jsonl`)}`;
    await clickSession(program.driver, key);
    await program.find(`${sel(key)}.selected`);
    const copiedBefore = existsSync(clipboard) ? readFileSync(clipboard, 'utf8').length : 0;
    await (await program.find('[data-action="copy-resume"]')).click();
    await until(() => existsSync(clipboard) && readFileSync(clipboard, 'utf8').length > copiedBefore, 'the clipboard');
    const written = readFileSync(clipboard, 'utf8').slice(copiedBefore);
    expect(written.endsWith('\n')).toBe(true);
    const copied = written.slice(0, -1);
    // The line of this copy, not one left from the session before.
    const statusText = () =>
      program.driver.executeScript<string>(`return document.querySelector('.resume-outcome')?.textContent ?? ''`);
    await program.driver.wait(async () => (await statusText()).startsWith(`Copied: ${copied}`), 15_000, 'the status line');
    return { copied, status: await statusText() };
  }

  it('copies only the CLI and id for a folder that would act on the terminal, says why, and nothing else runs', async () => {
    const { copied, status } = await copyResume(HOSTILE_ID);
    for (const bracketed of [true, false]) {
      const { home: shellHome, screen } = await terminal.pasteAndRun(copied, bracketed);
      expect(existsSync(join(shellHome, 'PWNED')), screen).toBe(false);
      expect(readFileSync(join(shellHome, 'result'), 'utf8'), screen).toBe(`${shellHome}\n--resume\n${HOSTILE_ID}\n`);
    }
    expect(copied).toBe(`claude --resume ${HOSTILE_ID}`);
    expect(status).toBe(`Copied: claude --resume ${HOSTILE_ID} (without the session's folder: its name holds a control character)`);
  });

  it('keeps a sound folder, and the pasted command runs the CLI there', async () => {
    const { copied, status } = await copyResume(SOUND_ID);
    expect(copied).toBe(`cd '${soundCwd.replace(/'/g, "'\\''")}' && claude --resume ${SOUND_ID}`);
    expect(status).toBe(`Copied: ${copied}`);
    for (const bracketed of [true, false]) {
      const { home: shellHome, screen } = await terminal.pasteAndRun(copied, bracketed);
      expect(existsSync(join(soundCwd, 'PWNED')) || existsSync(join(shellHome, 'PWNED')), screen).toBe(false);
      expect(readFileSync(join(shellHome, 'result'), 'utf8'), screen).toBe(`${soundCwd}\n--resume\n${SOUND_ID}\n`);
    }
  });
});
