// The archive in the real program: sessions whose logs were deleted, moved
// or rewritten, whose database row went, and whose cache was deleted, are
// all there after a restart, rebuilt from their kept copies: listed, read,
// found and exported byte for byte as before. A kill in the middle of a
// scan leaves nothing half-written that the next start would use.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { writeOpenCodeDb } from './agent-databases';
import { makeTempDir, removeTempDir, startProgram, type Program } from './harness';
import { listedSessionIds, revealSession } from './session-list';
import { writeBasicHome, writeManySessions } from './ui-home';

const sel = (id: string) => `[data-session-id=${JSON.stringify(id)}]`;
const fixtures = new URL('../ui/parsers/fixtures/', import.meta.url);
const sourceOf = (id: string) => id.slice(id.indexOf(':') + 1);

interface Summary {
  id: string;
  sourceKey: string;
  removedAt?: string;
}
interface Snapshot {
  summaries: Summary[];
  aliases: [string, string][];
}

function files(dir: string): string[] {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.parentPath, entry.name));
}

describe('the archive keeps what the agents delete', () => {
  let program: Program;
  let home: string;
  let ids: Record<string, string>;
  let exportDir: string;
  const opencodeDb = () => join(home, '.local/share/opencode/opencode.db');
  const keptDir = () => join(program.dataHome, 'org.threadkeep.Threadkeep', 'kept');

  beforeAll(async () => {
    home = makeTempDir('tk-archive-');
    ids = writeBasicHome(home).ids;
    mkdirSync(dirname(opencodeDb()), { recursive: true });
    writeOpenCodeDb(opencodeDb(), JSON.parse(readFileSync(new URL('opencode/failed-tool.json', fixtures), 'utf8')));
    exportDir = join(home, 'exports');
    mkdirSync(exportDir);
    program = await startProgram({ home, env: { THREADKEEP_TEST_PICK_FOLDER: exportDir } });
    await program.find('[data-scan-status="done"]', 30_000);
  });
  afterAll(async () => {
    await program?.stop();
    removeTempDir(home);
  });

  const snapshot = async () => (await program.invokeUntyped('load_cache_snapshot', {})).value as Snapshot;
  const searchIds = async (query: string) =>
    ((await program.invoke('search_messages', { query, limit: 100 })).value ?? []).map((hit) => hit.sessionId);

  // The Markdown export of a session, as the page writes it with "e".
  async function exported(id: string): Promise<string> {
    for (const file of readdirSync(exportDir)) rmSync(join(exportDir, file));
    await revealSession(program.driver, id);
    await (await program.find(sel(id))).click();
    await program.find(`${sel(id)}.selected`);
    await program.find('.message-list .msg');
    await program.driver.executeScript('document.activeElement && document.activeElement.blur()');
    await program.driver.actions().sendKeys('e').perform();
    await program.find('[data-notice="export-result"]', 15_000);
    const written = readdirSync(exportDir).filter((name) => name.endsWith('.md'));
    expect(written).toHaveLength(1);
    return readFileSync(join(exportDir, written[0]), 'utf8');
  }

  it('lists, reads, finds and exports every session after its sources and the cache were removed', async () => {
    const before = (await listedSessionIds(program.driver)).sort();
    const opencodeId = before.find((id) => id.startsWith('opencode:'))!;
    expect(opencodeId).toBeDefined();
    expect(before).toHaveLength(7);
    const mainText = readFileSync(sourceOf(ids.main), 'utf8');
    const mainExport = await exported(ids.main);
    const opencodeExport = await exported(opencodeId);
    expect(await searchIds('zebrafish')).toContain(ids.main);

    await program.kill();
    // Deleted, moved to another project's folder, rewritten; the agent's
    // database loses its session; the cache goes.
    rmSync(sourceOf(ids.main));
    const moved = join(home, '.claude/projects/-home-u-alpha-renamed/older.jsonl');
    mkdirSync(dirname(moved), { recursive: true });
    renameSync(sourceOf(ids.older), moved);
    const rewritten = readFileSync(sourceOf(ids.b1), 'utf8').replace('tidy the README', 'rewrite the changelog');
    writeFileSync(sourceOf(ids.b1), rewritten);
    execFileSync('python3', ['-c', 'import sqlite3,sys; d=sqlite3.connect(sys.argv[1]); d.executescript("DELETE FROM part; DELETE FROM message; DELETE FROM session;"); d.commit()', opencodeDb()]);
    await program.restart();
    await program.find('[data-scan-status="done"]', 30_000);

    // Then the cache itself goes: the next start rebuilds it, the removed
    // sessions from their copies.
    await program.kill();
    for (const suffix of ['', '-wal', '-shm']) rmSync(join(program.dataHome, 'org.threadkeep.Threadkeep', `threadkeep.db${suffix}`), { force: true });
    await program.restart();
    await program.find('[data-scan-status="done"]', 30_000);

    const movedId = `claude-code:${moved}`;
    const after = (await listedSessionIds(program.driver)).sort();
    expect(after).toEqual(before.map((id) => (id === ids.older ? movedId : id)).sort());
    const state = await snapshot();
    const removed = state.summaries.filter((s) => s.removedAt).map((s) => s.id).sort();
    expect(removed).toEqual([ids.main, opencodeId].sort());
    for (const s of state.summaries) if (s.removedAt) expect(Number.isNaN(Date.parse(s.removedAt))).toBe(false);
    expect(state.aliases).toEqual([[ids.older, movedId]]);

    expect((await program.invoke('read_log_file', { path: sourceOf(ids.main) })).value).toBe(mainText);
    expect(await searchIds('zebrafish')).toContain(ids.main);
    expect(await searchIds('changelog')).toContain(ids.b1);
    expect(await exported(ids.main)).toBe(mainExport);
    expect(await exported(opencodeId)).toBe(opencodeExport);
  });

  it('forgets a removed session for good, its copy included', async () => {
    const bytes = (await program.invoke('kept_copies_status', {})).value!.bytes;
    const forgotten = await program.invoke('forget_sessions', { ids: [ids.main] });
    expect(forgotten.value!.forgotten).toBe(1);
    expect(forgotten.value!.freedBytes).toBeGreaterThan(0);
    expect((await program.invoke('kept_copies_status', {})).value!.bytes).toBe(bytes - forgotten.value!.freedBytes);
    expect((await program.invoke('read_log_file', { path: sourceOf(ids.main) })).ok).toBe(false);
    await program.restart();
    await program.find('[data-scan-status="done"]', 30_000);
    expect(await listedSessionIds(program.driver)).not.toContain(ids.main);
  });

  it('repairs after a kill in the middle of a scan: every kept copy is whole', async () => {
    await program.stop();
    writeManySessions(home, 1000);
    // Killed as soon as the page is up, while its scan reads and keeps the
    // new sources (or, on a fast machine, whenever it got to).
    await program.restart();
    await program.kill();
    await program.restart();
    await program.find('[data-scan-status="done"]', 60_000);
    expect(files(keptDir()).filter((file) => file.includes('.part'))).toEqual([]);
    for (const file of files(keptDir())) expect(statSync(file).mode & 0o777).toBe(0o600);

    // Every source gone: each session still listed, from its copy.
    const listed = (await listedSessionIds(program.driver)).length;
    await program.stop();
    rmSync(join(home, '.claude'), { recursive: true });
    rmSync(join(home, '.codex'), { recursive: true });
    await program.restart();
    await program.find('[data-scan-status="done"]', 60_000);
    expect((await listedSessionIds(program.driver)).length).toBe(listed);
    const summaries = (await snapshot()).summaries;
    expect(summaries.filter((s) => s.id.startsWith('claude-code:') || s.id.startsWith('codex:')).every((s) => s.removedAt)).toBe(true);
  });
});
