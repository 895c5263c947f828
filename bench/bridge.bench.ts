// The bridge between page and core, in the real program: a 50 MB answer from
// core to page, a 20 MB argument from page to core, and many small calls.
// For each transfer it reports the longest time the native event loop was
// held (a 1 ms timer in the test build measures the gaps) and a baseline
// measured in the same run.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { invokeBinary, makeTempDir, startProgram } from '../e2e/harness';

const MB = 1024 * 1024;

function claudeLog(bytes: number): string {
  const lines: string[] = [];
  let size = 0;
  for (let i = 0; size + 1000 < bytes; i++) {
    const line = JSON.stringify({
      type: i % 2 === 0 ? 'user' : 'assistant',
      uuid: `u-${i}`,
      timestamp: new Date(1_700_000_000_000 + i * 1000).toISOString(),
      cwd: '/work/bench',
      message: { role: i % 2 === 0 ? 'user' : 'assistant', content: `message ${i} `.padEnd(900, 'lorem ipsum ') },
    });
    lines.push(line);
    size += line.length + 1;
  }
  return lines.join('\n') + '\n';
}

async function main() {
  const home = makeTempDir('tk-bench-bridge-');
  const project = join(home, '.claude', 'projects', 'bench');
  mkdirSync(project, { recursive: true });
  const bigLog = join(project, 'big.jsonl');
  writeFileSync(bigLog, claudeLog(50 * MB - 4096)); // just under the reading limit

  const program = await startProgram({ home });
  const driver = program.driver;
  await driver.manage().setTimeouts({ script: 300_000 });

  // Runs `body` in the page several times and returns per-run timings plus
  // the longest event-loop gap seen during the runs.
  const measure = async (label: string, script: string, args: unknown[], runs: number) => {
    const times: number[] = [];
    const holds: number[] = [];
    for (let i = 0; i < runs; i++) {
      await program.service('test_loop_probe');
      const result = await driver.executeAsyncScript<{ ms: number; ok: boolean; detail: string }>(script, ...args);
      if (!result.ok) throw new Error(`${label}: ${result.detail}`);
      times.push(result.ms);
      const probe = await program.service<{ maxGapMs: number }>('test_loop_probe');
      holds.push(probe.value?.maxGapMs ?? NaN);
    }
    const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
    return { label, medianMs: median(times), holdMedianMs: median(holds), holdMaxMs: Math.max(...holds) };
  };

  const readScript = `
    const [path, done] = arguments;
    const t0 = performance.now();
    fetch('/__invoke/read_log_file', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Threadkeep-Bridge': '1' }, body: JSON.stringify({ path }) })
      .then(async (r) => { const text = await r.text(); const value = JSON.parse(text);
        done({ ms: performance.now() - t0, ok: r.ok && value.length > 0, detail: r.ok ? '' : text }); })
      .catch((e) => done({ ms: 0, ok: false, detail: String(e) }));`;
  const staticScript = `
    const [done] = arguments;
    const t0 = performance.now();
    fetch('/assets/index.js').then((r) => r.text()).then(() => done({ ms: performance.now() - t0, ok: true, detail: '' }));`;
  // A 20 MB argument: the core decodes it on a worker and refuses the path.
  const argumentScript = `
    const [mb, done] = arguments;
    const path = 'x'.repeat(mb * 1024 * 1024);
    const body = JSON.stringify({ path });
    const t0 = performance.now();
    fetch('/__invoke/read_log_file', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Threadkeep-Bridge': '1' }, body })
      .then(async (r) => { await r.text(); done({ ms: performance.now() - t0, ok: !r.ok, detail: '' }); })
      .catch((e) => done({ ms: 0, ok: false, detail: String(e) }));`;
  const smallScript = `
    const [n, command, args, done] = arguments;
    (async () => {
      const t0 = performance.now();
      for (let i = 0; i < n; i++) {
        const r = await fetch('/__invoke/' + command, { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Threadkeep-Bridge': '1' }, body: JSON.stringify(args) });
        await r.text();
      }
      done({ ms: (performance.now() - t0) / n, ok: true, detail: '' });
    })().catch((e) => done({ ms: 0, ok: false, detail: String(e) }));`;
  const staticSmallScript = `
    const [n, done] = arguments;
    (async () => {
      const t0 = performance.now();
      for (let i = 0; i < n; i++) { const r = await fetch('/theme.js'); await r.text(); }
      done({ ms: (performance.now() - t0) / n, ok: true, detail: '' });
    })();`;

  const t0 = performance.now();
  execFileSync(invokeBinary, ['read_log_file', JSON.stringify({ path: bigLog })], {
    env: { ...process.env, HOME: home },
    maxBuffer: 200 * MB,
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const nativeReadMs = performance.now() - t0;

  const rows = [
    await measure('50 MB answer core → page (read_log_file)', readScript, [bigLog], 7),
    await measure('20 MB argument page → core', argumentScript, [20], 7),
    await measure('10,000 small calls, worker command (mean per call)', smallScript, [10_000, 'read_log_file', { path: 'copilot://' }], 1),
    await measure('10,000 small calls, event-loop command (mean per call)', smallScript, [10_000, 'set_tray_locale', { locale: 'en' }], 1),
  ];
  const baseline = await measure('baseline: static page file over the same scheme', staticScript, [], 7);
  const idle = await measure('baseline: an idle second (timer noise)', `const done = arguments[0]; setTimeout(() => done({ ms: 1000, ok: true, detail: '' }), 1000);`, [], 7);
  const smallBaseline = await measure('baseline: 10,000 tiny static fetches (mean)', staticSmallScript, [10_000], 1);
  await program.stop();

  console.log(`bridge benchmark (threadkeep-invoke reading the same 50 MB file alone: ${nativeReadMs.toFixed(0)} ms)`);
  for (const row of [...rows, baseline, smallBaseline, idle]) {
    const time = row.medianMs < 5 ? `${(row.medianMs * 1000).toFixed(0)} µs` : `${row.medianMs.toFixed(1)} ms`;
    console.log(
      `  ${row.label.padEnd(58)} ${time.padStart(10)}   event-loop hold per run: median ${row.holdMedianMs.toFixed(1)} ms, worst ${row.holdMaxMs.toFixed(1)} ms`,
    );
  }
  console.log(
    `  ratio 50 MB answer / native read: ${(rows[0].medianMs / nativeReadMs).toFixed(2)}; small worker call / static fetch: ${(rows[2].medianMs / smallBaseline.medianMs).toFixed(2)}`,
  );
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
