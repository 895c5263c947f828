// Why sources failed, end to end: the core reads a home with a session, a
// log over the 50 MB read limit and a log that is not UTF-8, and the page's
// state holds each failed source's path, step and the reader's own words,
// unchanged, while the session is listed as usual. A data folder that
// cannot be written refuses a new source's store, which says so the same way
// (skipped where mounting is not allowed).
import { mkdirSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { applicationId, makeTempDir, startProgram, type Program } from './harness';
import { mountReadOnly, unmount } from './read-only-mount';
import { listedSessionIds } from './session-list';

interface SourceFailure {
  path: string;
  stage: string;
  error: string;
}

const write = (path: string, text: string | Buffer) => {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text);
};

const writeSession = (path: string, content: string) =>
  write(path, JSON.stringify({ type: 'user', cwd: '/home/u/api', timestamp: '2024-06-03T09:00:00.000Z', message: { role: 'user', content } }) + '\n');

// The page's reasons for the last scan's failed sources once `count` have failed.
async function scanFailuresOnce(program: Program, count: number): Promise<SourceFailure[]> {
  const read = () =>
    program.driver.executeScript<{ first: SourceFailure[]; count: number } | null>(
      'return window.__threadkeepFailures ? window.__threadkeepFailures.scan() : null',
    );
  await program.driver.wait(async () => (await read())?.count === count, 90_000, `the scan has ${count} reasons`);
  return [...((await read())?.first ?? [])].sort((a, b) => a.path.localeCompare(b.path));
}

describe('the reasons of failed sources', () => {
  let program: Program;
  const home = makeTempDir('tk-reasons-');
  const folder = join(home, '.claude', 'projects', '-home-u-api');
  const good = join(folder, 'good.jsonl');
  const oversize = join(folder, 'oversize.jsonl');
  const notUtf8 = join(folder, 'not-utf8.jsonl');

  beforeAll(async () => {
    writeSession(good, 'Feed the wombat');
    write(oversize, '');
    truncateSync(oversize, 50 * 1024 * 1024 + 1);
    write(notUtf8, Buffer.from('{"type":"user","message":{"role":"user","content":"\xff\xfe"}}\n', 'latin1'));
    program = await startProgram({ home });
    await program.find('[data-scan-status]', 90_000);
  }, 180_000);

  afterAll(async () => {
    await program?.stop();
    rmSync(home, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
  });

  it("keeps each failed source's path, step and the reader's words in the page's state", async () => {
    expect(await scanFailuresOnce(program, 2)).toEqual([
      { path: notUtf8, stage: 'read', error: `cannot read ${notUtf8}: stream did not contain valid UTF-8` },
      { path: oversize, stage: 'read', error: `file over 50 MB, skipped: ${oversize}` },
    ]);
    expect(await listedSessionIds(program.driver)).toEqual([`claude-code:${good}`]);
    // No background call failed on the way.
    expect(await program.driver.executeScript('return window.__threadkeepFailures.background()')).toEqual([]);
  });
});

describe('the reason of a store the data folder refuses', () => {
  let program: Program | undefined;
  let refusal: string | undefined;
  let mounted = false;
  const root = makeTempDir('tk-reasons-store-');
  const home = join(root, 'home');
  const writable = join(root, 'data');
  const readOnly = join(root, 'data-read-only');
  const folder = join(home, '.claude', 'projects', '-home-u-api');
  const fresh = join(folder, 'fresh.jsonl');

  beforeAll(async () => {
    mkdirSync(readOnly, { recursive: true });
    writeSession(join(folder, 'cached.jsonl'), 'Feed the wombat');
    const first = await startProgram({ home, dataHome: writable });
    await first.find('[data-scan-status="done"]', 90_000);
    await first.stop();
    writeSession(fresh, 'A session written since');
    refusal = mountReadOnly(writable, readOnly);
    mounted = refusal === undefined;
    if (mounted) program = await startProgram({ home, dataHome: readOnly });
  }, 180_000);

  afterAll(async () => {
    await program?.stop();
    if (mounted) unmount(readOnly);
    rmSync(root, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
  });

  it("keeps the cache's refusal as the new source's reason", async (context) => {
    if (!program) return context.skip(`cannot mount read-only here: ${refusal}`);
    expect(await scanFailuresOnce(program, 1)).toEqual([
      { path: fresh, stage: 'store', error: `the data folder ${join(readOnly, applicationId)} is not writable` },
    ]);
  });
});
