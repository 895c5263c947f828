// The web and network processes' memory through a cold scan of a home made
// before (WEBMEM_HOME): resident and proportional sizes right after the page
// is up, their peaks during the scan, and after it, with the page's DOM size
// and the longest frame gap. WEBMEM_BINARIES (colon-separated) measures
// several builds one after the other in the same run, the first as baseline.
import { rmSync } from 'node:fs';
import { makeTempDir, programBinary, startProgram } from '../e2e/harness';
import { FRAME_PROBE, findProcesses, memorySizes, type FrameProbe, type MemorySizes } from './programProcesses';

const fmt = (s: MemorySizes) => `RSS ${s.rss.toFixed(0)} MB, PSS ${s.pss.toFixed(0)} MB, anonymous ${s.anon.toFixed(0)} MB`;
const max = (a: MemorySizes, b: MemorySizes): MemorySizes => ({ rss: Math.max(a.rss, b.rss), pss: Math.max(a.pss, b.pss), anon: Math.max(a.anon, b.anon) });
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

interface Measured {
  label: string;
  peak: MemorySizes;
  later: MemorySizes;
}

async function measure(binary: string, home: string): Promise<Measured[]> {
  // WEBMEM_DATA keeps the cache for later runs; WEBMEM_ONLY=warm reuses it.
  const kept = process.env.WEBMEM_DATA;
  const dataHome = kept ?? makeTempDir('tk-webmem-');
  const measured: Measured[] = [];
  try {
    if (process.env.WEBMEM_ONLY !== 'warm') measured.push(await scanOnce(binary, home, dataHome, 'cold scan'));
    // Started again over the cache the scan left: the list without the scan.
    if (process.env.WEBMEM_ONLY !== 'cold') measured.push(await scanOnce(binary, home, dataHome, 'warm start'));
    return measured;
  } finally {
    if (!kept) rmSync(dataHome, { recursive: true, force: true });
  }
}

async function scanOnce(binary: string, home: string, dataHome: string, label: string): Promise<Measured> {
  const program = await startProgram({ home, dataHome, binary });
  try {
    await program.driver.executeScript(FRAME_PROBE);
    const { program: pid, web, network } = findProcesses(home, binary);
    if (pid === undefined) throw new Error('program not found');
    const atStart = { web: memorySizes(web), network: memorySizes(network) };
    let peak = { web: atStart.web, network: atStart.network };
    let status: string | null = null;
    while (status === null) {
      peak = { web: max(peak.web, memorySizes(web)), network: max(peak.network, memorySizes(network)) };
      status = await program.driver.executeScript<string | null>(
        'const n = document.querySelector(\'[data-scan-status="done"], [data-scan-status="error"]\'); return n ? n.getAttribute("data-scan-status") + ": " + n.textContent : null;',
      );
      await sleep(200);
    }
    const probe = await program.driver.executeScript<FrameProbe>('return window.__tkProbe;');
    await sleep(10_000);
    const after = { web: memorySizes(web), network: memorySizes(network) };
    await sleep(20_000);
    const later = { web: memorySizes(web), network: memorySizes(network) };
    const dom = await program.driver.executeScript<number>('return document.getElementsByTagName("*").length;');
    console.log(`${binary}, ${label}: ${status.slice(0, 100)}`);
    console.log(`  web process     at start ${fmt(atStart.web)}; peak ${fmt(peak.web)}; 10 s after ${fmt(after.web)}; 30 s after ${fmt(later.web)}`);
    console.log(`  network process at start ${fmt(atStart.network)}; peak ${fmt(peak.network)}; 10 s after ${fmt(after.network)}; 30 s after ${fmt(later.network)}`);
    console.log(`  DOM elements after: ${dom}; longest frame gap ${probe.maxGap.toFixed(0)} ms (${probe.over100} over 100 ms)`);
    return { label, peak: peak.web, later: later.web };
  } finally {
    await program.stop();
  }
}

async function main(): Promise<void> {
  const home = process.env.WEBMEM_HOME;
  if (!home) throw new Error('WEBMEM_HOME names a generated home');
  const binaries = (process.env.WEBMEM_BINARIES ?? programBinary).split(':').filter(Boolean);
  const results: Measured[][] = [];
  for (const binary of binaries) results.push(await measure(binary, home));
  // Later builds beside the first, measured in the same run.
  for (let b = 1; b < results.length; b++) {
    for (const [i, ours] of results[b].entries()) {
      const base = results[0][i];
      const ratio = (a: number, z: number) => (z > 0 ? (a / z).toFixed(2) : 'n/a');
      console.log(
        `${binaries[b]} / ${binaries[0]}, ${ours.label}, web process: peak RSS ${ratio(ours.peak.rss, base.peak.rss)}x, ` +
          `peak PSS ${ratio(ours.peak.pss, base.peak.pss)}x, 30 s after RSS ${ratio(ours.later.rss, base.later.rss)}x, PSS ${ratio(ours.later.pss, base.later.pss)}x`,
      );
    }
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});

