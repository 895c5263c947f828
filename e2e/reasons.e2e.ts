// Why sources failed, end to end: the core reads a home with a session, a
// log over the 50 MB read limit and a log that is not UTF-8, and the page's
// state holds each failed source's path, step and the reader's own words,
// unchanged, while the session is listed as usual.
import { mkdirSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeTempDir, startProgram, type Program } from './harness';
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

describe('the reasons of failed sources', () => {
  let program: Program;
  const home = makeTempDir('tk-reasons-');
  const folder = join(home, '.claude', 'projects', '-home-u-api');
  const good = join(folder, 'good.jsonl');
  const oversize = join(folder, 'oversize.jsonl');
  const notUtf8 = join(folder, 'not-utf8.jsonl');

  beforeAll(async () => {
    write(
      good,
      JSON.stringify({ type: 'user', cwd: '/home/u/api', timestamp: '2024-06-03T09:00:00.000Z', message: { role: 'user', content: 'Feed the wombat' } }) + '\n',
    );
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
    const scanFailures = () =>
      program.driver.executeScript<{ first: SourceFailure[]; count: number } | null>(
        'return window.__threadkeepFailures ? window.__threadkeepFailures.scan() : null',
      );
    await program.driver.wait(async () => (await scanFailures())?.count === 2, 90_000, 'the scan has both reasons');
    const failures = await scanFailures();
    expect([...(failures?.first ?? [])].sort((a, b) => a.path.localeCompare(b.path))).toEqual([
      { path: notUtf8, stage: 'read', error: `cannot read ${notUtf8}: stream did not contain valid UTF-8` },
      { path: oversize, stage: 'read', error: `file over 50 MB, skipped: ${oversize}` },
    ]);
    expect(await listedSessionIds(program.driver)).toEqual([`claude-code:${good}`]);
    // No background call failed on the way.
    expect(await program.driver.executeScript('return window.__threadkeepFailures.background()')).toEqual([]);
  });
});
