// The parser pool with real module workers in the real engine: results equal
// the in-page parser's for every fixture, a parse that fails inside a worker
// fails only its job, and dispose fails the jobs still waiting.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startProgram, type Program } from './harness';

const FIXTURES = fileURLToPath(new URL('../ui/parsers/fixtures', import.meta.url));

function filesBelow(dir: string): string[] {
  return readdirSync(dir).flatMap((entry) => {
    const path = join(dir, entry);
    return statSync(path).isDirectory() ? filesBelow(path) : [path];
  });
}

const sources = readdirSync(FIXTURES).flatMap((agent) =>
  filesBelow(join(FIXTURES, agent)).map((path) => ({ agent, filePath: relative(FIXTURES, path), text: readFileSync(path, 'utf8') })),
);

// Waits for the page's parsers; they are exposed to automated pages only.
const READY = `
  const done = arguments[arguments.length - 1];
  const started = Date.now();
  (function poll() {
    if (window.__threadkeepParsers) done(true);
    else if (Date.now() - started > 20000) done(false);
    else setTimeout(poll, 50);
  })();`;

describe('parser pool in the engine', () => {
  let program: Program;

  beforeAll(async () => {
    program = await startProgram();
    await program.driver.manage().setTimeouts({ script: 120_000 });
    expect(await program.driver.executeAsyncScript<boolean>(READY)).toBe(true);
  });

  afterAll(async () => {
    await program?.stop();
  });

  it('gives the in-page parser results from real workers, in both media modes', async () => {
    const outcome = await program.driver.executeAsyncScript<{ size: number; mismatches: string[]; sessions: number }>(`
      const [sources, done] = arguments;
      const { createParserPool, parseSession } = window.__threadkeepParsers;
      const pool = createParserPool(2);
      const mismatches = [];
      let sessions = 0;
      Promise.all(sources.flatMap((s) => ['none', 'embedded'].map(async (media) => {
        const task = { agent: s.agent, text: s.text, filePath: s.filePath, options: { media } };
        const fromWorker = await pool.parse(task);
        const inPage = parseSession(s.agent, s.text, s.filePath, { media });
        if (fromWorker.session) sessions++;
        if (JSON.stringify(fromWorker) !== JSON.stringify(inPage)) mismatches.push(s.filePath + ' ' + media);
      })))
        .then(() => { const size = pool.size; pool.dispose(); done({ size, mismatches, sessions }); })
        .catch((e) => done({ size: -1, mismatches: [String(e)], sessions }));
    `, sources);
    // Workers really started: the in-page fallback reports size 0.
    expect(outcome.size).toBe(2);
    expect(outcome.mismatches).toEqual([]);
    expect(outcome.sessions).toBeGreaterThan(sources.length);
  });

  it('fails only the job whose parse failed; the worker then serves the next', async () => {
    const outcome = await program.driver.executeAsyncScript<{ results: string[] }>(`
      const [source, done] = arguments;
      const { createParserPool } = window.__threadkeepParsers;
      const pool = createParserPool(1);
      // A text that is not a text makes the parser itself fail in the worker.
      const jobs = [source.text, null, source.text].map((text) =>
        pool.parse({ agent: source.agent, text, filePath: source.filePath })
          .then((r) => 'ok ' + (r.session ? r.session.messageCount : 'null'), (e) => 'failed ' + (e instanceof Error) + ' ' + e.message));
      Promise.all(jobs).then((results) => { pool.dispose(); done({ results }); });
    `, sources.find((s) => s.agent === 'claude-code'));
    const [first, failed, third] = outcome.results;
    expect(first).toMatch(/^ok \d+$/);
    expect(failed).toMatch(/^failed true \S/);
    expect(third).toBe(first);
  });

  it('fails the queued jobs on dispose and answers later calls with the empty result', async () => {
    const outcome = await program.driver.executeAsyncScript<{ queued: string[]; later: unknown }>(`
      const [source, done] = arguments;
      const { createParserPool } = window.__threadkeepParsers;
      const pool = createParserPool(1);
      const big = source.text.repeat(2000);
      const task = { agent: source.agent, text: big, filePath: source.filePath };
      pool.parse(task).catch(() => {});
      const queued = [1, 2, 3].map(() => pool.parse(task).then(() => 'completed', (e) => e.message));
      pool.dispose();
      Promise.all(queued).then(async (messages) => done({ queued: messages, later: await pool.parse(task) }));
    `, sources.find((s) => s.agent === 'codex'));
    expect(outcome.queued).toEqual(['parser pool disposed', 'parser pool disposed', 'parser pool disposed']);
    expect(outcome.later).toEqual({ session: null, warnings: [], skippedLines: 0 });
  });
});
