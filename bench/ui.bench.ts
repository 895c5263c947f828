// The interface in the real program, on a virtual display:
//  1. opening a session of 10,000 messages (click to first messages drawn,
//     cold with its read and parse, and again once it is parsed) and scrolling
//     it to the end, with the longest frame;
//  2. a sidebar of 10,000 sessions: first draw after start and the longest
//     frame while scrolling it;
//  3. typing a six-letter query into an index of 1,000,000 messages: last key
//     to hits drawn, minus the 180 ms pause.
// Each figure is printed beside a baseline measured in the same run.
// TK_UI_BENCH=open,sidebar,search picks the parts (all by default).
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { invokeBinary, makeTempDir, startProgram, type Program } from '../e2e/harness';
import { writeLongSession } from '../e2e/ui-home';

const parts = new Set((process.env.TK_UI_BENCH ?? 'open,sidebar,search').split(','));
const ms = (n: number) => `${n.toFixed(1)} ms`;

// A frame meter in the page: the longest gap between animation frames.
const startFrames = `
  window.__frames = { max: 0, last: performance.now(), on: true };
  const tick = (now) => { const f = window.__frames; if (!f.on) return; f.max = Math.max(f.max, now - f.last); f.last = now; requestAnimationFrame(tick); };
  requestAnimationFrame(tick);`;
const stopFrames = `window.__frames.on = false; return window.__frames.max;`;

async function idleFrames(program: Program, durationMs: number): Promise<number> {
  await program.driver.executeScript(startFrames);
  await new Promise((r) => setTimeout(r, durationMs));
  return program.driver.executeScript<number>(stopFrames);
}

// Clicks a session button in the page and answers the time until its message
// list is drawn.
const clickAndWaitScript = `
  const [id, done] = arguments;
  const button = document.querySelector('[data-session-id="' + id + '"]');
  button.scrollIntoView({ block: 'center' });
  const t0 = performance.now();
  button.click();
  const check = () => {
    const list = document.querySelector('.message-list .msg');
    const title = document.querySelector('.toolbar-title').textContent;
    if (list && title === button.querySelector('.session-title').textContent) done(performance.now() - t0);
    else requestAnimationFrame(check);
  };
  check();`;

async function benchOpen() {
  const home = makeTempDir('tk-bench-ui-open-');
  const big = writeLongSession(home, 10_000, 28);
  const small = writeLongSession(home, 10, 20);
  const program = await startProgram({ home });
  try {
    await program.driver.manage().setTimeouts({ script: 300_000 });
    await program.find('[data-scan-status="done"]', 120_000);
    const run = (id: string) => program.driver.executeAsyncScript<number>(clickAndWaitScript, id);
    const coldSmall = await run(small);
    const coldBig = await run(big);
    await run(small);
    const warmSmall = await run(small);
    const warmBig = await run(big);
    const scroll = await program.driver.executeAsyncScript<{ ms: number; frame: number; drawn: number }>(`
      const done = arguments[0];
      ${startFrames}
      const pane = document.querySelector('.content');
      const t0 = performance.now();
      const step = () => {
        const list = document.querySelector('.message-list');
        pane.scrollTop = pane.scrollHeight;
        const all = list.dataset.drawn === list.dataset.visible;
        if (all && pane.scrollTop + pane.clientHeight >= pane.scrollHeight - 2) {
          window.__frames.on = false;
          done({ ms: performance.now() - t0, frame: window.__frames.max, drawn: Number(list.dataset.drawn) });
        } else requestAnimationFrame(step);
      };
      requestAnimationFrame(step);`);
    const idle = await idleFrames(program, Math.min(5_000, Math.max(1_000, scroll.ms)));
    console.log('open a session (click to first messages drawn)');
    console.log(`  10,000 messages, read and parsed:  ${ms(coldBig)}   baseline 10 messages: ${ms(coldSmall)}`);
    console.log(`  10,000 messages, already parsed:   ${ms(warmBig)}   baseline 10 messages: ${ms(warmSmall)}`);
    console.log(`  scroll to the end (${scroll.drawn} drawn):     ${ms(scroll.ms)}, longest frame ${ms(scroll.frame)}   baseline idle longest frame: ${ms(idle)}`);
  } finally {
    await program.stop();
  }
}

function writeManySessions(home: string, count: number) {
  for (let i = 0; i < count; i++) {
    const dir = join(home, '.claude', 'projects', `-home-u-p${i % 97}`);
    mkdirSync(dir, { recursive: true });
    const ts = new Date(Date.UTC(2024, 0, 1) + i * 60_000).toISOString();
    const cwd = `/home/u/p${i % 97}`;
    writeFileSync(join(dir, `s${i}.jsonl`),
      `${JSON.stringify({ type: 'user', cwd, timestamp: ts, message: { role: 'user', content: `Session ${i}: please look at module ${i % 13}` } })}\n` +
      `${JSON.stringify({ type: 'assistant', timestamp: ts, message: { role: 'assistant', content: [{ type: 'text', text: 'Done.' }] } })}\n`);
  }
}

async function benchSidebar() {
  const home = makeTempDir('tk-bench-ui-sidebar-');
  writeManySessions(home, 10_000);
  const program = await startProgram({ home });
  try {
    await program.driver.manage().setTimeouts({ script: 300_000 });
    const t0 = Date.now();
    await program.find('[data-scan-status="done"]', 600_000);
    const coldScan = Date.now() - t0;
    console.log(`  (cold scan of 10,000 sources took ${ms(coldScan)})`);
    await program.restart();
    await program.driver.manage().setTimeouts({ script: 300_000 });
    // Time from the start of the page to 10,000 session buttons on screen.
    const firstDraw = await program.driver.executeAsyncScript<number>(`
      const done = arguments[0];
      const check = () => {
        if (document.querySelectorAll('.session-list .session-button').length >= 10000) done(performance.now());
        else requestAnimationFrame(check);
      };
      check();`);
    const firstPaint = await program.driver.executeScript<number>(
      `return performance.getEntriesByType('navigation')[0]?.domContentLoadedEventEnd ?? performance.timing.domContentLoadedEventEnd - performance.timing.navigationStart`);
    await program.find('[data-scan-status="done"]', 120_000);
    const scroll = await program.driver.executeAsyncScript<{ ms: number; frame: number }>(`
      const done = arguments[0];
      ${startFrames}
      const list = document.querySelector('.session-list');
      const t0 = performance.now();
      const step = () => {
        list.scrollTop += 800;
        if (list.scrollTop + list.clientHeight >= list.scrollHeight - 2) {
          window.__frames.on = false;
          done({ ms: performance.now() - t0, frame: window.__frames.max });
        } else requestAnimationFrame(step);
      };
      requestAnimationFrame(step);`);
    const idle = await idleFrames(program, Math.min(5_000, Math.max(1_000, scroll.ms)));
    console.log('sidebar of 10,000 sessions');
    console.log(`  cold scan of 10,000 sources (for context): ${ms(coldScan)}`);
    console.log(`  warm start, page start to 10,000 buttons: ${ms(firstDraw)}   baseline the page's DOMContentLoaded: ${ms(firstPaint)}`);
    console.log(`  scroll top to bottom (800 px a frame): ${ms(scroll.ms)}, longest frame ${ms(scroll.frame)}   baseline idle longest frame: ${ms(idle)}`);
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
    const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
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
  if (parts.has('sidebar')) await benchSidebar();
  if (parts.has('search')) await benchSearch();
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
