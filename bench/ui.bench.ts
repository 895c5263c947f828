// The interface in the real program, on a virtual display:
//  1. opening a session of 10,000 messages (click to first messages drawn,
//     cold with its read and parse, and again once it is parsed) and scrolling
//     it to the end, with the longest frame; the same for 100,000 messages;
//  2. warm starts over 5,000 and 20,000 cached sessions (TK_UI_BENCH_SIZES):
//     process start and page navigation to the list's first screenful, the
//     whole list and the scan's end; elements in the sidebar; an agent
//     filter's click to the next frame; the longest frame while scrolling;
//  3. typing a six-letter query into an index of 1,000,000 messages: last key
//     to hits drawn, minus the 180 ms pause.
// Each figure is printed beside a baseline measured in the same run.
// TK_UI_BENCH=open,sidebar,search picks the parts (all by default);
// TK_UI_BENCH_STARTS the warm starts measured at each size (3).
// The page marks its milestones ("tk:list-drawn" and others, User Timing).
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { invokeBinary, makeTempDir, programBinary, startProgram, type Program } from '../e2e/harness';
import { fillCache } from '../e2e/fill-cache';
import { writeLongSession, writeManySessions } from '../e2e/ui-home';
import { clickAndWaitScript, idleFrames, startFrames } from './pageProbes';

const parts = new Set((process.env.TK_UI_BENCH ?? 'open,sidebar,search').split(','));
const ms = (n: number) => `${n.toFixed(1)} ms`;

// Scrolls the content pane to its end, as a reader holding End, until the
// last message is drawn and the pane is at its end.
const scrollToEndScript = `
  const done = arguments[0];
  ${startFrames}
  const pane = document.querySelector('.content');
  const t0 = performance.now();
  const step = () => {
    const list = document.querySelector('.message-list');
    pane.scrollTop = pane.scrollHeight;
    const last = Number(list.dataset.visible) - 1;
    if (Number(list.dataset.lastDrawn) === last && pane.scrollTop + pane.clientHeight >= pane.scrollHeight - 2) {
      window.__frames.on = false;
      done({ ms: performance.now() - t0, frame: window.__frames.max, drawn: Number(list.dataset.drawn) });
    } else requestAnimationFrame(step);
  };
  requestAnimationFrame(step);`;

async function benchOpen() {
  const home = makeTempDir('tk-bench-ui-open-');
  const big = writeLongSession(home, 10_000, 28);
  const huge = writeLongSession(home, 100_000, 27);
  const small = writeLongSession(home, 10, 20);
  const program = await startProgram({ home });
  try {
    await program.driver.manage().setTimeouts({ script: 300_000 });
    await program.find('[data-scan-status="done"]', 300_000);
    const run = (id: string) => program.driver.executeAsyncScript<number>(clickAndWaitScript, id);
    const scrollToEnd = () => program.driver.executeAsyncScript<{ ms: number; frame: number; drawn: number }>(scrollToEndScript);
    const coldSmall = await run(small);
    const coldBig = await run(big);
    const scrollBig = await scrollToEnd();
    await run(small);
    const warmSmall = await run(small);
    const warmBig = await run(big);
    const coldHuge = await run(huge);
    const scrollHuge = await scrollToEnd();
    const idle = await idleFrames(program, Math.min(5_000, Math.max(1_000, scrollBig.ms)));
    console.log('open a session (click to first messages drawn) and scroll it to the end');
    console.log(`  10,000 messages, read and parsed:  ${ms(coldBig)}   baseline 10 messages: ${ms(coldSmall)}`);
    console.log(`  10,000 messages, already parsed:   ${ms(warmBig)}   baseline 10 messages: ${ms(warmSmall)}`);
    console.log(`  10,000 messages, scroll to the end (${scrollBig.drawn} rows in the document): ${ms(scrollBig.ms)}, longest frame ${ms(scrollBig.frame)}; open and scroll ${ms(coldBig + scrollBig.ms)} (target under 1 s, no frame over 50 ms)   baseline idle longest frame: ${ms(idle)}`);
    console.log(`  100,000 messages, read and parsed: ${ms(coldHuge)}; scroll to the end (${scrollHuge.drawn} rows in the document): ${ms(scrollHuge.ms)}, longest frame ${ms(scrollHuge.frame)}`);
  } finally {
    await program.stop();
  }
}

// The program started for `home`, found through /proc, and its start in ms
// since 1970.
function programStart(home: string): number | null {
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] !== programBinary) continue;
      if (!readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home}`)) continue;
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
      const boot = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))![1]);
      const hz = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());
      return boot * 1000 + (ticks / hz) * 1000;
    } catch {
      // gone or not ours
    }
  }
  return null;
}

interface WarmStart {
  // ms after process start
  navigation: number;
  dom: number;
  firstRows: number;
  whole: number;
  asked: number;
  firstPart: number;
  snapshot: number;
  listing: number;
  scanDone: number;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// One start of the program over a warm cache, watched from its first
// moments: the page's own milestones, and the first look that saw the whole
// list drawn (an upper bound: looks are a few milliseconds apart).
async function warmStart(home: string, dataHome: string, count: number): Promise<WarmStart> {
  const program = await startProgram({ home, dataHome, waitForPage: false });
  try {
    const start = programStart(home);
    if (start === null) throw new Error('the program was not found');
    let whole = 0;
    const deadline = Date.now() + 120_000;
    while (!whole && Date.now() < deadline) {
      const seen = await program.driver
        .executeScript<[number, number]>(`const r = document.querySelector('.session-list .virtual-rows'); return [Number(r?.dataset.sessions ?? 0), performance.timeOrigin + performance.now()];`)
        .catch(() => [0, 0] as [number, number]);
      if (seen[0] >= count) whole = seen[1] - start;
    }
    await program.driver.manage().setTimeouts({ script: 120_000 });
    const marks = await program.driver.executeAsyncScript<Omit<WarmStart, 'whole'>>(`
      const [start, done] = arguments;
      const at = (ms) => performance.timeOrigin + ms - start;
      const mark = (name) => performance.getEntriesByName('tk:' + name, 'mark')[0];
      const check = () => {
        const status = document.querySelector('[data-scan-status="done"]');
        if (!status || !mark('list-drawn') || !mark('listing-received') || !mark('snapshot-received')) return setTimeout(check, 20);
        const nav = performance.getEntriesByType('navigation')[0];
        done({
          navigation: at(0),
          dom: at(nav ? nav.domContentLoadedEventEnd : 0),
          firstRows: at(mark('list-drawn').startTime),
          asked: at(mark('snapshot-asked')?.startTime ?? NaN),
          firstPart: at(mark('snapshot-first-part')?.startTime ?? NaN),
          snapshot: at(mark('snapshot-received').startTime),
          listing: at(mark('listing-received').startTime),
          scanDone: at(performance.now()),
        });
      };
      check();`, start);
    return { ...marks, whole };
  } finally {
    await program.stop();
  }
}

async function benchSidebar(count: number) {
  const home = makeTempDir('tk-bench-ui-sidebar-');
  const dataHome = join(home, '.local-share-test');
  mkdirSync(dataHome, { recursive: true });
  writeManySessions(home, count, 97);
  const t0 = Date.now();
  fillCache(home, dataHome);
  const fill = Date.now() - t0;
  const runs: WarmStart[] = [];
  const starts = Number(process.env.TK_UI_BENCH_STARTS ?? 3);
  for (let i = 0; i < starts; i++) runs.push(await warmStart(home, dataHome, count));
  const program = await startProgram({ home, dataHome });
  try {
    await program.driver.manage().setTimeouts({ script: 300_000 });
    await program.find('[data-scan-status="done"]', 120_000);
    await program.driver.wait(
      () => program.driver.executeScript<boolean>(`return Number(document.querySelector('.session-list .virtual-rows')?.dataset.sessions ?? 0) >= ${count}`),
      60_000,
    );
    const m = (key: keyof WarmStart) => median(runs.map((r) => r[key]));
    const each = (key: keyof WarmStart) => runs.map((r) => (r[key] / 1000).toFixed(2)).join(', ');
    const s = (n: number) => `${(n / 1000).toFixed(2)} s`;
    const shape = await program.driver.executeScript<{ rows: number; sessions: number; nodes: number; buttons: number }>(`
      const rows = document.querySelector('.session-list .virtual-rows');
      return {
        rows: Number(rows.dataset.rows),
        sessions: document.querySelectorAll('.session-list [data-session-id]').length,
        nodes: document.querySelector('.sidebar').querySelectorAll('*').length,
        buttons: document.querySelectorAll('.session-list .session-button').length,
      };`);
    // A chip's click to its rows laid out and to the frame that shows them,
    // for each chip and back to all.
    const filter = await program.driver.executeAsyncScript<{ times: number[]; work: number[] }>(`
      const done = arguments[0];
      const chips = [...document.querySelectorAll('.chip-row .chip')];
      const order = [...chips.slice(1), chips[0], ...chips.slice(1), chips[0]];
      const times = [];
      const work = [];
      const afterTask = (run) => { const channel = new MessageChannel(); channel.port1.onmessage = run; channel.port2.postMessage(0); };
      const next = () => {
        const chip = order.shift();
        if (!chip) return done({ times, work });
        const t0 = performance.now();
        chip.click();
        // The page updates in a microtask the click queued: this one comes
        // after it and forces the layout of the new rows (timing click()
        // alone would miss the update).
        queueMicrotask(() => {
          void document.querySelector('.session-list').scrollHeight;
          work.push(performance.now() - t0);
        });
        // The frame that shows the rows: animation callbacks, then style,
        // layout and paint, then the next task.
        requestAnimationFrame(() => afterTask(() => { times.push(performance.now() - t0); setTimeout(next, 50); }));
      };
      next();`);
    const scroll = await program.driver.executeAsyncScript<{ ms: number; frame: number; maxDrawn: number }>(`
      const done = arguments[0];
      ${startFrames}
      const list = document.querySelector('.session-list');
      let maxDrawn = 0;
      const t0 = performance.now();
      const step = () => {
        list.scrollTop += 800;
        maxDrawn = Math.max(maxDrawn, list.querySelectorAll('.virtual-row').length);
        if (list.scrollTop + list.clientHeight >= list.scrollHeight - 2) {
          window.__frames.on = false;
          done({ ms: performance.now() - t0, frame: window.__frames.max, maxDrawn });
        } else requestAnimationFrame(step);
      };
      requestAnimationFrame(step);`);
    const idle = await idleFrames(program, Math.min(5_000, Math.max(1_000, scroll.ms)));
    console.log(`warm start over ${count.toLocaleString('en')} cached sessions (median of ${runs.length} starts; each in s)`);
    console.log(`  cache filled outside the program with the page's parsers (for context): ${s(fill)}`);
    console.log(`  process start to the list's first screenful drawn: ${s(m('firstRows'))} (${each('firstRows')}); after navigation began: ${s(m('firstRows') - m('navigation'))} (target under 1 s at 20,000)`);
    console.log(`  process start to the whole list drawn and usable (${shape.rows.toLocaleString('en')} rows: ${count.toLocaleString('en')} sessions and their groups): ${s(m('whole'))} (${each('whole')}; first look that saw it); after navigation began: ${s(m('whole') - m('navigation'))} (target under 1 s at 20,000)`);
    console.log(`  the snapshot asked for at ${s(m('asked'))}, its first part received at ${s(m('firstPart'))}, the rest at ${s(m('snapshot'))}, the listing of sources at ${s(m('listing'))}; the scan ended at ${s(m('scanDone'))} (${each('scanDone')})`);
    console.log(`  baseline: process start to page navigation ${s(m('navigation'))} (${each('navigation')}), to the document loaded ${s(m('dom'))}`);
    console.log(`  elements in the sidebar: ${shape.nodes} (${shape.buttons} session buttons) for ${count.toLocaleString('en')} sessions`);
    console.log(`  agent filter and its counts (${filter.work.length} clicks): rendered and laid out in median ${ms(median(filter.work))}, worst ${ms(Math.max(...filter.work))} (target one frame, 16.7 ms); click to the frame shown median ${ms(median(filter.times))}, worst ${ms(Math.max(...filter.times))}; each click's own work: ${filter.work.map((x) => x.toFixed(0)).join(', ')} ms`);
    console.log(`  scroll top to bottom (800 px a frame): ${ms(scroll.ms)}, longest frame ${ms(scroll.frame)}, at most ${scroll.maxDrawn} rows in the document   baseline idle longest frame: ${ms(idle)}`);
  } finally {
    await program.stop();
  }
}

// Fills the cache with 1,000,000 messages through the command line tool;
// about one message in 2,000 holds one of six rare six-letter words.
const RARE = ['quasar', 'zenith', 'nebula', 'photon', 'vortex', 'plasma'];
function fillIndex(dataHome: string) {
  const words = 'alpha build cache delta error fetch graph handler index jest kernel lambda module network option parser query render schema token update vector worker yaml'.split(' ');
  let seed = 7;
  const rand = (n: number) => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) % n);
  const sessions = 10_000;
  const perSession = 100;
  for (let batch = 0; batch < sessions / 100; batch++) {
    const writes = [];
    for (let s = batch * 100; s < (batch + 1) * 100; s++) {
      const messages = [];
      for (let m = 0; m < perSession; m++) {
        const text = Array.from({ length: 14 }, () => words[rand(words.length)]).join(' ') + (rand(2000) === 0 ? ` ${RARE[(s * perSession + m) % RARE.length]}` : '');
        messages.push({ messageId: `claude-${m}`, messageIndex: m, role: m % 2 ? 'assistant' : 'user', text });
      }
      writes.push({
        sourceKey: `/bench/s${s}.jsonl`, sourceStamp: 'f:1:1', parserVersion: 2, ok: true, skippedLines: 0,
        session: {
          sessionId: `claude-code:/bench/s${s}.jsonl`, agent: 'claude-code', title: `Bench session ${s}`, project: 'bench', cwd: '/bench',
          startedAt: '2024-01-01T00:00:00.000Z', updatedAt: '2024-01-01T00:00:00.000Z', messageCount: perSession,
          userMessageCount: perSession / 2, codeBlockCount: 0, filePath: `/bench/s${s}.jsonl`,
        },
        messages,
      });
    }
    execFileSync(invokeBinary, ['cache_sessions', '-'], {
      input: JSON.stringify({ writes }),
      env: { ...process.env, XDG_DATA_HOME: dataHome },
      maxBuffer: 64 * 1024 * 1024,
    });
  }
}

async function benchSearch() {
  const home = makeTempDir('tk-bench-ui-search-');
  const dataHome = join(home, '.local-share-test');
  mkdirSync(dataHome, { recursive: true });
  const t0 = Date.now();
  fillIndex(dataHome);
  const fill = Date.now() - t0;
  const program = await startProgram({ home, dataHome });
  try {
    await program.driver.manage().setTimeouts({ script: 300_000 });
    const typeAndWait = async (query: string) => {
      await program.driver.executeScript(`
        const input = document.querySelector('.search-input');
        window.__lastKey = 0;
        if (!window.__keyWatch) { window.__keyWatch = true; input.addEventListener('input', () => { window.__lastKey = performance.now(); }, true); }
        input.focus();`);
      const input = await program.find('.search-input');
      await input.sendKeys(query);
      const drawnAt = await program.driver.executeAsyncScript<number>(`
        const [q, done] = arguments;
        const limit = performance.now() + 60000;
        const check = () => {
          if (performance.now() > limit) return done(NaN);
          const header = document.querySelector('.search-results .project-header');
          const hit = document.querySelector('.hit-button mark');
          if (header && header.textContent.includes(q) && hit && hit.textContent.toLowerCase() === q) done(performance.now() - window.__lastKey);
          else requestAnimationFrame(check);
        };
        check();`, query);
      await program.driver.executeScript(`document.activeElement.blur()`);
      await program.driver.actions().sendKeys('\uE00C').perform();
      return drawnAt - 180;
    };
    const command = async (query: string) => program.driver.executeAsyncScript<number>(`
      const [q, done] = arguments;
      const t0 = performance.now();
      fetch('/__invoke/search_messages', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Threadkeep-Bridge': '1' }, body: JSON.stringify({ query: q, limit: 100 }) })
        .then((r) => r.text()).then(() => done(performance.now() - t0));`, query);
    // Each run types another word, so the hits of the run before cannot
    // count; the first run warms the database pages.
    await typeAndWait(RARE[0]);
    const ui = [];
    const bare = [];
    for (const word of RARE.slice(1)) {
      ui.push(await typeAndWait(word));
      bare.push(await command(word));
    }
    const tiny = await program.driver.executeAsyncScript<number>(`
      const done = arguments[0];
      const t0 = performance.now();
      fetch('/__invoke/set_tray_locale', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Threadkeep-Bridge': '1' }, body: JSON.stringify({ locale: 'en' }) }).then((r) => r.text()).then(() => done(performance.now() - t0));`);
    console.log('search in an index of 1,000,000 messages');
    console.log(`  index filled through the command line in ${ms(fill)} (for context)`);
    console.log(`  last key to hits drawn, minus the 180 ms pause: median ${ms(median(ui))} (runs ${ui.map((x) => x.toFixed(0)).join(', ')})`);
    console.log(`  baseline: the same search_messages call alone from the page: median ${ms(median(bare))}; a trivial command: ${ms(tiny)}`);
  } finally {
    await program.stop();
  }
}

async function main() {
  if (parts.has('open')) await benchOpen();
  if (parts.has('sidebar')) {
    for (const size of (process.env.TK_UI_BENCH_SIZES ?? '5000,20000').split(',')) await benchSidebar(Number(size));
  }
  if (parts.has('search')) await benchSearch();
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
