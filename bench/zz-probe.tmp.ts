import { readdirSync, readFileSync, rmSync } from 'node:fs';
import { makeTempDir, startProgram } from '/work/wt/webmem13/e2e/harness';
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
function webPid(): number {
  const me = readdirSync('/proc').filter((p) => /^\d+$/.test(p));
  let best = 0;
  for (const pid of me) { try { const c = readFileSync(`/proc/${pid}/cmdline`, 'utf8'); const env = readFileSync(`/proc/${pid}/environ`,'utf8'); if (c.includes('WebKitWebProcess') && Number(pid) > best) best = Number(pid); } catch {} }
  return best;
}
function anon(pid: number) { const t = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'); const f = (n: string) => Number(t.split('\n').find((l) => l.startsWith(n + ':'))!.replace(/\D+/g, '')) / 1024; return `rss ${f('Rss').toFixed(1)} anon ${f('Anonymous').toFixed(1)}`; }
async function main() {
  const home = makeTempDir('tk-probe-home-'); const data = makeTempDir('tk-probe-data-');
  const p = await startProgram({ home, dataHome: data });
  await sleep(3000);
  const pid = webPid();
  console.log('idle', anon(pid));
  for (const step of [1, 2, 3]) {
    await p.driver.executeScript(`
      const n = 20000; window.__t = window.__t || [];
      const r = (k) => Math.random().toString(36).slice(2).padEnd(k, 'x').slice(0, k);
      const out = new Array(n);
      for (let i = 0; i < n; i++) { const sk = '/home/u/.claude/projects/-home-u-proj-' + r(30) + '/' + r(36) + '.jsonl';
        out[i] = JSON.parse(JSON.stringify({ sourceKey: sk, id: r(36), agent: 'claude-code', title: r(80), project: 'proj' + (i % 200), cwd: '/home/u/proj' + (i%200), startedAt: '2026-01-01T00:00:00.000Z', updatedAt: '2026-01-0' + (i%9) + 'T00:00:00.000Z', messageCount: i, userMessageCount: i, codeBlockCount: i, filePath: sk, sourceStamp: 'f:1700000000.123:' + i, parserVersion: 5 })); }
      window.__t.push(out);`);
    await sleep(8000);
    console.log('after', step * 20000, 'summaries', anon(pid));
  }
  await p.stop(); rmSync(home, { recursive: true, force: true }); rmSync(data, { recursive: true, force: true });
}
main();
