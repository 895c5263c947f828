// The live archive in the real program: a test process appends to a Claude
// Code and a Codex log line by line while the program runs; new messages
// appear in the open conversation (at the bottom it stays at the bottom,
// elsewhere a "N new messages" button jumps there), new session files join
// the list and deleted ones leave it; with "Follow new activity" off nothing
// changes until Rescan. The conversation header copies a resume command,
// quoted for the shell, through the shell's clipboard.
import { appendFileSync, mkdirSync, readFileSync, rmSync, unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Key } from 'selenium-webdriver';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeTempDir, startProgram, type Program } from './harness';
import { clickSession, listedSessionIds, revealSession } from './session-list';
import { setPreference } from './preferences';

const sel = (id: string) => `.session-button[data-session-id=${JSON.stringify(id)}]`;
const CLAUDE_ID = '5b1e8c3a-4d2f-4e6a-9b7c-1a2b3c4d5e6f';
const CODEX_ID = '019b7a20-3333-7b00-8000-0000000011ee';
// A working directory a shell must be careful with.
const CWD = "/tmp/it's a dir";

const line = (record: unknown) => JSON.stringify(record) + '\n';
let clock = Date.UTC(2026, 2, 1, 10, 0, 0);
const stamp = () => new Date((clock += 1000)).toISOString();

function claudeRecord(role: 'user' | 'assistant', text: string, thinking?: string) {
  const content = thinking ? [{ type: 'thinking', thinking }, { type: 'text', text }] : [{ type: 'text', text }];
  return role === 'user'
    ? { type: 'user', sessionId: CLAUDE_ID, cwd: CWD, timestamp: stamp(), message: { role: 'user', content: text } }
    : { type: 'assistant', sessionId: CLAUDE_ID, cwd: CWD, timestamp: stamp(), message: { role: 'assistant', content } };
}

function codexRecord(role: 'user' | 'assistant', text: string) {
  const kind = role === 'user' ? 'input_text' : 'output_text';
  return { timestamp: stamp(), type: 'response_item', payload: { type: 'message', role, content: [{ type: kind, text }] } };
}

// A long reply, so that a conversation of a few dozen messages scrolls.
const filler = (n: number) => `Reply ${n}. ` + 'The ledger balances once the import skips the header row. '.repeat(6);

describe('the live archive', () => {
  let home: string;
  let dataHome: string;
  let clipboard: string;
  let program: Program;
  let claudePath: string;
  let codexPath: string;
  let project: string;

  const script = <T,>(source: string, ...args: unknown[]) => program.driver.executeScript<T>(source, ...args);
  const listText = () => script<string>(`return document.querySelector('.message-list')?.textContent ?? ''`);
  const waitFor = async (what: () => Promise<boolean>, timeoutMs = 15_000, message?: string) =>
    program.driver.wait(what, timeoutMs, message);
  const open = async (id: string) => {
    await clickSession(program.driver, id);
    await program.find(`${sel(id)}.selected`);
    await program.find('.message-list');
  };
  const atBottom = () =>
    script<boolean>(`const c = document.querySelector('.content'); return c.scrollHeight - c.scrollTop - c.clientHeight <= 48;`);
  const inList = async (id: string) => (await listedSessionIds(program.driver)).includes(id);

  beforeAll(async () => {
    home = makeTempDir('tk-live-home-');
    dataHome = makeTempDir('tk-live-data-');
    clipboard = join(makeTempDir('tk-live-clip-'), 'clipboard.txt');
    project = join(home, '.claude', 'projects', '-tmp-it-s-a-dir');
    const day = join(home, '.codex', 'sessions', '2026', '03', '01');
    mkdirSync(project, { recursive: true });
    mkdirSync(day, { recursive: true });
    claudePath = join(project, `${CLAUDE_ID}.jsonl`);
    codexPath = join(day, `rollout-2026-03-01T10-00-00-${CODEX_ID}.jsonl`);
    let claude = line(claudeRecord('user', 'Why does the ledger import fail?'));
    claude += line(claudeRecord('assistant', filler(1), 'Check the header row first.'));
    for (let n = 2; n <= 30; n++) claude += line(claudeRecord('assistant', filler(n)));
    writeFileSync(claudePath, claude);
    writeFileSync(
      codexPath,
      line({ timestamp: stamp(), type: 'session_meta', payload: { id: CODEX_ID, timestamp: stamp(), cwd: '/home/li/atlas' } }) +
        line(codexRecord('user', 'Rename the config loader')),
    );
    // Older sessions, enough for the list to scroll.
    const old = join(home, '.claude', 'projects', '-old');
    mkdirSync(old, { recursive: true });
    for (let n = 0; n < 40; n++) {
      const at = new Date(Date.UTC(2025, 0, 1, 0, n)).toISOString();
      const record = { type: 'user', sessionId: `old-${n}`, cwd: '/old', timestamp: at, message: { role: 'user', content: `Old question ${n}` } };
      writeFileSync(join(old, `old-${String(n).padStart(2, '0')}.jsonl`), line(record));
    }
    program = await startProgram({ home, dataHome, env: { THREADKEEP_TEST_CLIPBOARD_LOG: clipboard } });
    await program.find('[data-scan-status="done"]', 60_000);
  });

  afterAll(async () => {
    await program?.stop();
    for (const dir of [home, dataHome, join(clipboard, '..')]) if (dir) rmSync(dir, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
  });

  it('says nothing of polling while every folder is watched', async () => {
    expect(await program.driver.executeScript<boolean>(`return document.querySelector('[data-notice="watch-polling"]') === null`)).toBe(true);
  });

  it('appends to the open Claude Code session and keeps a reader at the bottom there', async () => {
    await open(`claude-code:${claudePath}`);
    // Only the messages near the screen are drawn: go to the end first.
    await waitFor(async () => {
      await script(`const c = document.querySelector('.content'); c.scrollTop = c.scrollHeight;`);
      return (await listText()).includes('Reply 30.');
    });
    await script(`const c = document.querySelector('.content'); c.scrollTop = c.scrollHeight;`);
    for (let n = 31; n <= 33; n++) {
      appendFileSync(claudePath, line(claudeRecord('assistant', filler(n))));
      await waitFor(async () => (await listText()).includes(`Reply ${n}.`));
      await program.settle();
      expect(await atBottom()).toBe(true);
    }
    expect(await script<number>(`return document.querySelectorAll('.new-messages').length`)).toBe(0);
  });

  it('keeps a reader elsewhere in place and offers a jump to the new messages', async () => {
    await script(`document.querySelector('.content').scrollTop = 0;`);
    // The rows at the top are drawn once the list has scrolled there.
    await waitFor(async () => script<boolean>(`const d = document.querySelector('details.thinking'); if (d) d.open = true; return d !== null;`));
    await program.settle();
    appendFileSync(claudePath, line(claudeRecord('user', 'And the second file?')));
    appendFileSync(claudePath, line(claudeRecord('assistant', filler(34))));
    const button = await program.find('.new-messages');
    await waitFor(async () => (await button.getText()) === '2 new messages');
    expect(await script<number>(`return document.querySelector('.content').scrollTop`)).toBe(0);
    // An open disclosure stays open while messages are appended.
    expect(await script<boolean>(`return document.querySelector('details.thinking').open`)).toBe(true);
    await button.click();
    await waitFor(atBottom);
    await waitFor(async () => (await script<number>(`return document.querySelectorAll('.new-messages').length`)) === 0);
    expect(await listText()).toContain('Reply 34.');
  });

  it('appends to an open Codex rollout written line by line', async () => {
    await open(`codex:${codexPath}`);
    await waitFor(async () => (await listText()).includes('Rename the config loader'));
    const reply = 'Renamed loadConfig to readSettings in 3 files.';
    const words = reply.split(' ');
    // The line arrives in pieces: a half-written line is skipped until it is whole.
    const record = line(codexRecord('assistant', reply));
    appendFileSync(codexPath, record.slice(0, 40));
    await new Promise((r) => setTimeout(r, 800));
    appendFileSync(codexPath, record.slice(40));
    await waitFor(async () => (await listText()).includes(words.at(-1)!));
  });

  it('lists a new session file and keeps a deleted one from its kept copy', async () => {
    const fresh = join(project, '9a8b7c6d-0000-4111-8222-933344445555.jsonl');
    const text = line(claudeRecord('user', 'A brand new question')) + line(claudeRecord('assistant', 'A brand new answer'));
    writeFileSync(fresh, text);
    await waitFor(() => inList(`claude-code:${fresh}`));
    // The newest session is listed first.
    const first = await script<string>(`return document.querySelector('.session-button')?.getAttribute('data-session-id')`);
    expect(first).toBe(`claude-code:${fresh}`);
    unlinkSync(fresh);
    const keptListed = async () =>
      ((await program.invoke('list_log_files', {})).value ?? []).some((file) => file.path === fresh && file.kept === true);
    await waitFor(keptListed);
    expect(await inList(`claude-code:${fresh}`)).toBe(true);
    expect((await program.invoke('read_log_file', { path: fresh })).value).toBe(text);
  });

  it('reorders the list as a session grows without moving the row under the pointer', async () => {
    const list = '.session-list';
    await script(`document.querySelector(arguments[0]).scrollTop = 400;`, list);
    // A row in view, and one further down that is about to become the newest.
    const hovered = await script<string>(`
      const box = document.querySelector(arguments[0]).getBoundingClientRect();
      const rows = [...document.querySelectorAll('.session-button')];
      const row = rows.find((r) => { const b = r.getBoundingClientRect(); return b.top > box.top + 100 && b.bottom < box.bottom - 100; });
      return row.getAttribute('data-session-id');`, list);
    const rows = await script<string[]>(`return [...document.querySelectorAll('.session-button')].map((r) => r.getAttribute('data-session-id'))`);
    const below = rows[rows.indexOf(hovered) + 3];
    expect(below.startsWith('claude-code:')).toBe(true);
    await program.driver.actions().move({ origin: await program.find(sel(hovered)) }).perform();
    const top = () => script<number>(`return document.querySelector(arguments[0]).getBoundingClientRect().top`, sel(hovered));
    const before = await top();
    const selected = await script<string>(`return document.querySelector('.session-button.selected').getAttribute('data-session-id')`);
    appendFileSync(below.slice('claude-code:'.length), line({ type: 'assistant', timestamp: stamp(), message: { role: 'assistant', content: [{ type: 'text', text: 'Newer now' }] } }));
    await waitFor(async () => (await script<string>(`return document.querySelector('.session-button').getAttribute('data-session-id')`)) === below);
    await program.settle();
    expect(Math.abs((await top()) - before)).toBeLessThanOrEqual(1);
    expect(await script<string>(`return document.querySelector('.session-button.selected').getAttribute('data-session-id')`)).toBe(selected);
    await program.driver.actions().move({ x: 5, y: 5 }).perform();
  });

  it('copies the resume command, quoted for the shell, and offers none for an id no CLI takes', async () => {
    await open(`claude-code:${claudePath}`);
    await (await program.find('[data-action="copy-resume"]')).click();
    await program.find('.resume-outcome');
    await waitFor(async () => {
      try {
        return readFileSync(clipboard, 'utf8').includes('claude');
      } catch {
        return false;
      }
    });
    expect(readFileSync(clipboard, 'utf8').trim()).toBe(`cd '/tmp/it'\\''s a dir' && claude --resume ${CLAUDE_ID}`);
    await open(`codex:${codexPath}`);
    await (await program.find('[data-action="copy-resume"]')).click();
    await waitFor(async () => readFileSync(clipboard, 'utf8').includes('codex'));
    expect(readFileSync(clipboard, 'utf8').trim().split('\n').at(-1)).toBe(`cd /home/li/atlas && codex resume ${CODEX_ID}`);

    const odd = join(project, 'notes;$(touch pwned).jsonl');
    writeFileSync(odd, line(claudeRecord('user', 'A session under an odd name')));
    await waitFor(() => inList(`claude-code:${odd}`));
    await open(`claude-code:${odd}`);
    expect(await script<number>(`return document.querySelectorAll('[data-action="copy-resume"]').length`)).toBe(0);
  });

  it('keeps open search results and says the index changed, with a way to search again', async () => {
    const topic = join(project, '2b3c4d5e-0000-4aaa-8bbb-000000000042.jsonl');
    writeFileSync(topic, line(claudeRecord('user', 'How is the zeppelin parser going?')));
    await waitFor(() => inList(`claude-code:${topic}`));
    // Listed first, indexed with the next batch (the title is a hit of its own).
    const found = async () => ((await program.invoke('search_messages', { query: 'zeppelin' })).value ?? []).length;
    await waitFor(async () => (await found()) > 0, 15_000, 'indexed');
    const before = await found();
    const input = await program.find('.search-input');
    await input.sendKeys('zeppelin');
    const hits = () => script<number>(`return document.querySelectorAll('.hit-button').length`);
    await waitFor(async () => (await hits()) === before, 15_000, 'first hits');
    appendFileSync(topic, line(claudeRecord('assistant', 'The zeppelin parser is done.')));
    await program.find('.index-changed');
    expect(await hits()).toBe(before);
    await (await program.find('[data-action="search-again"]')).click();
    await waitFor(async () => (await hits()) === before + 1, 15_000, 'the new reply found');
    await waitFor(async () => (await script<number>(`return document.querySelectorAll('.index-changed').length`)) === 0, 15_000, 'note gone');
    await script(`document.querySelector('.search-input').focus();`);
    await input.sendKeys(Key.ESCAPE, Key.ESCAPE);
    await waitFor(async () => (await script<string>(`return document.querySelector('.search-input').value`)) === '', 15_000, 'cleared');
  });

  it('changes nothing with the preference off until Rescan', async () => {
    const meta = async () => {
      await revealSession(program.driver, `claude-code:${claudePath}`);
      return script<string>(`return document.querySelector(arguments[0] + ' .session-meta').textContent`, sel(`claude-code:${claudePath}`));
    };
    const before = await meta();
    await setPreference(program, 'follow-activity', false);
    expect(await script<string>(`return localStorage.getItem('tk.followActivity')`)).toBe('false');
    const later = join(project, '1c2d3e4f-0000-4aaa-8bbb-ccccddddeeee.jsonl');
    writeFileSync(later, line(claudeRecord('user', 'Written while not following')));
    appendFileSync(claudePath, line(claudeRecord('assistant', filler(35))));
    // Longer than the watcher's pause and a listing take together.
    await new Promise((r) => setTimeout(r, 3000));
    expect(await inList(`claude-code:${later}`)).toBe(false);
    expect(await meta()).toBe(before);
    await (await program.find('[data-action="more-actions"]')).click();
    await (await program.find('[data-action="rescan"]:not([disabled])')).click();
    await program.find('[data-scan-status="done"]', 60_000);
    await waitFor(() => inList(`claude-code:${later}`));
    expect(await meta()).not.toBe(before);
    // The preference is stored and on again after turning it back on.
    await setPreference(program, 'follow-activity', true);
    expect(await script<string>(`return localStorage.getItem('tk.followActivity')`)).toBe('true');
  });
});

describe('the live archive without watches', () => {
  let home: string;
  let dataHome: string;
  let program: Program;

  beforeAll(async () => {
    home = makeTempDir('tk-live-poll-home-');
    dataHome = makeTempDir('tk-live-poll-data-');
    mkdirSync(join(home, '.claude', 'projects', 'p'), { recursive: true });
    writeFileSync(join(home, '.claude', 'projects', 'p', 'a.jsonl'), line(claudeRecord('user', 'First question')));
    // No watch to spare for the agents' folders: they are polled instead.
    program = await startProgram({
      home,
      dataHome,
      env: { THREADKEEP_TEST_WATCH_BUDGET: '1', THREADKEEP_TEST_WATCH_POLL_MS: '500' },
    });
    await program.find('[data-scan-status="done"]', 60_000);
  });

  afterAll(async () => {
    await program?.stop();
    for (const dir of [home, dataHome]) if (dir) rmSync(dir, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
  });

  it('says that folders are polled instead of watched', async () => {
    const notice = await program.find('[data-notice="watch-polling"]', 15_000);
    expect(await notice.getText()).toContain('checked every 30 seconds');
  });

  it('still lists a new session, found by polling', async () => {
    const fresh = join(home, '.claude', 'projects', 'p', 'b.jsonl');
    writeFileSync(fresh, line(claudeRecord('user', 'Second question')));
    await program.driver.wait(
      () => program.driver.executeScript<boolean>(`return document.querySelector(arguments[0]) !== null`, sel(`claude-code:${fresh}`)),
      15_000,
    );
  });
});
