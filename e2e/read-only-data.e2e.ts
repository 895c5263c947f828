// A data folder the program cannot write (its cache kept from an earlier
// run, seen through a read-only mount: as root, chmod stops nothing) still
// shows the cached sessions and answers searches. Skipped where mounting is
// not allowed.
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Key } from 'selenium-webdriver';
import { makeTempDir, startProgram, type Program } from './harness';
import { mountReadOnly } from './read-only-mount';
import { listedSessionIds } from './session-list';

const writeLines = (path: string, lines: Record<string, unknown>[]) => {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
};

function writeSession(home: string): string {
  const path = join(home, '.claude', 'projects', '-home-u-api', 'wombat.jsonl');
  writeLines(path, [
    { type: 'user', cwd: '/home/u/api', timestamp: '2024-06-03T09:00:00.000Z', message: { role: 'user', content: 'Feed the wombat service' } },
    { type: 'assistant', timestamp: '2024-06-03T09:01:00.000Z', message: { role: 'assistant', content: [{ type: 'text', text: 'The wombat is fed.' }] } },
  ]);
  return `claude-code:${path}`;
}

describe('a read-only data folder', () => {
  let program: Program | undefined;
  let refusal: string | undefined;
  let mounted = false;
  let session = '';
  const root = makeTempDir('tk-read-only-');
  const home = join(root, 'home');
  const writable = join(root, 'data');
  const readOnly = join(root, 'data-read-only');

  beforeAll(async () => {
    mkdirSync(home, { recursive: true });
    mkdirSync(readOnly, { recursive: true });
    session = writeSession(home);
    const first = await startProgram({ home, dataHome: writable });
    await first.find('[data-scan-status="done"]', 90_000);
    await first.stop();
    refusal = mountReadOnly(writable, readOnly);
    mounted = refusal === undefined;
    if (mounted) program = await startProgram({ home, dataHome: readOnly });
  }, 180_000);

  afterAll(async () => {
    await program?.stop();
    if (mounted) execFileSync('umount', ['-l', readOnly], { stdio: 'pipe' });
    rmSync(root, { recursive: true, force: true, maxRetries: 50, retryDelay: 100 });
  });

  it('lists the cached sessions and finds their messages', async (context) => {
    if (!program) return context.skip(`cannot mount read-only here: ${refusal}`);
    expect(await listedSessionIds(program.driver)).toEqual([session]);

    const input = await program.find('.search-input');
    await input.click();
    await input.sendKeys('wombat', Key.ENTER);
    const hit = await program.find('.hit-button');
    expect(await hit.getAttribute('data-hit-session')).toBe(session);
  });
});
