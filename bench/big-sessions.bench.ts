// Heavy sessions in the real program, on a virtual display (home made by
// bench/gen_big_sessions.py, BIG_SESSIONS_HOME):
//  1. a 37.9 MB session whose tool outputs run up to 1 MB: click to rows
//     drawn, then scrolling through it to the end, with the longest frame;
//  2. a session with one 10 MB tool output: click to rows drawn, opening the
//     output's card, "Show all", and scrolling the whole output to its end;
//  3. the web process's memory through it all (sampled peak and at the end).
// Baselines from the same run: a 10-message session's open and the idle
// page's longest frame; BIG_SESSIONS_BASELINE names another build (today's
// main, say) measured the same way first, for ratios. A step that has not
// finished within BIG_SESSIONS_STEP_LIMIT_MS (120 s) is reported as cut.
import { readFileSync } from 'node:fs';
import { startProgram, programBinary, type Program } from '../e2e/harness';
import { writeLongSession } from '../e2e/ui-home';
import { clickAndWaitScript, idleFrames, startFrames } from './pageProbes';
import { findProcesses, memorySizes, type MemorySizes } from './programProcesses';

interface Generated {
  home: string;
  turns: number;
  tools: { id: string; bytes: number };
  single: { id: string; bytes: number };
}

interface Scrolled {
  ms: number;
  frame: number;
  // The 99th percentile of the frame gaps, and the gaps over 50 ms.
  p99: number;
  over50: number;
  done: boolean;
  screens: number;
}

interface Measured {
  binary: string;
  floorOpen: number;
  // A session of as many short messages, scrolled through the same way.
  floorScroll: Scrolled;
  toolsOpen: number;
  toolsScroll: Scrolled;
  singleOpen: number;
  expand: { ms: number; frame: number; rows: number };
  outputScroll: Scrolled;
  idle: number;
  peak: MemorySizes;
  end: MemorySizes;
  // The web process at each step: at rest before any session is opened,
  // after the big session opened, after it was scrolled through.
  steps: { rest: MemorySizes; opened: MemorySizes; scrolled: MemorySizes };
}

const STEP_LIMIT = Number(process.env.BIG_SESSIONS_STEP_LIMIT_MS ?? 120_000);
const ms = (n: number) => `${n.toFixed(1)} ms`;
const mb = (n: number) => `${n.toFixed(0)} MB`;
const verdict = (ok: boolean) => (ok ? 'meets' : 'MISSES');

// Scrolls an element (the content pane, or a tool output's own view) down by
// a screen less a little each frame until its end, or until the time limit.
const scrollThroughScript = `
  const [selector, limit, done] = arguments;
  const gaps = [];
  let last = performance.now();
  let metering = true;
  const meter = (now) => { if (!metering) return; gaps.push(now - last); last = now; requestAnimationFrame(meter); };
  requestAnimationFrame(meter);
  const pane = document.querySelector(selector);
  const t0 = performance.now();
  let screens = 0;
  const atEnd = () => {
    if (pane.scrollTop + pane.clientHeight < pane.scrollHeight - 2) return false;
    const list = document.querySelector('.message-list');
    return selector !== '.content' || Number(list.dataset.lastDrawn) === Number(list.dataset.visible) - 1;
  };
  const step = () => {
    const over = performance.now() - t0 > limit;
    if (atEnd() || over) {
      metering = false;
      const sorted = [...gaps].sort((a, b) => a - b);
      const p99 = sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * 0.99))] ?? 0;
      return done({ ms: performance.now() - t0, frame: sorted[sorted.length - 1] ?? 0, p99, over50: gaps.filter((g) => g > 50).length, done: !over, screens });
    }
    pane.scrollTop += Math.max(200, pane.clientHeight - 40);
    screens += 1;
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);`;

// Opens the tool card of the big output (its tool is "BuildLog") and, when
// the build folds long output, asks for all of it; answers the time to the
// frame after it is drawn, the longest frame, and the rows of the output view.
const expandScript = `
  const [limit, done] = arguments;
  ${startFrames}
  // The call and its result are cards of their own: the result comes last.
  const card = [...document.querySelectorAll('.message-list details.tool-result')].filter((d) => d.querySelector('summary').textContent.includes('BuildLog')).pop();
  const t0 = performance.now();
  card.querySelector('summary').click();
  let asked = false;
  const check = () => {
    const over = performance.now() - t0 > limit;
    const showAll = card.querySelector('[data-action="show-all-lines"]');
    if (showAll && !asked) { asked = true; showAll.click(); return requestAnimationFrame(check); }
    const view = card.querySelector('.output-view');
    const legacy = !showAll && card.open && card.querySelector('.tool-output, .md');
    if (view || legacy || over) {
      requestAnimationFrame(() => {
        window.__frames.on = false;
        done({ ms: performance.now() - t0, frame: window.__frames.max, rows: Number(view?.dataset.rows ?? 0) });
      });
    } else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);`;

async function measure(binary: string, home: string, generated: Generated, floorSession: string, floorLong: string): Promise<Measured> {
  const program: Program = await startProgram({ home, binary });
  let peak: MemorySizes = { rss: 0, pss: 0, anon: 0 };
  let web: number | undefined;
  const sample = () => {
    web ??= findProcesses(home, binary).web;
    const now = memorySizes(web);
    peak = { rss: Math.max(peak.rss, now.rss), pss: Math.max(peak.pss, now.pss), anon: Math.max(peak.anon, now.anon) };
  };
  const sampler = setInterval(sample, 200);
  // A baseline build may stall for minutes: its figures are printed as they
  // come, so a step that never ends leaves the others.
  const note = <T>(label: string, value: T): T => {
    if (binary !== programBinary) console.log(`  ${binary}: ${label} ${JSON.stringify(value)}; web process now PSS ${mb(memorySizes(web).pss)}, peak ${mb(peak.pss)}`);
    return value;
  };
  try {
    await program.driver.manage().setTimeouts({ script: STEP_LIMIT * 3 });
    await program.find('[data-scan-status="done"]', 300_000);
    const open = (id: string) => program.driver.executeAsyncScript<number>(clickAndWaitScript, id);
    await open(floorLong);
    const floorScroll = await program.driver.executeAsyncScript<Scrolled>(scrollThroughScript, '.content', STEP_LIMIT);
    const floorOpen = await open(floorSession);
    sample();
    const rest = memorySizes(web);
    const toolsOpen = note('37.9 MB session rows drawn (ms)', await open(generated.tools.id));
    const opened = memorySizes(web);
    const toolsScroll = note('scrolled through', await program.driver.executeAsyncScript<Scrolled>(scrollThroughScript, '.content', STEP_LIMIT));
    const scrolled = memorySizes(web);
    await open(floorSession);
    const singleOpen = note('10 MB output session rows drawn (ms)', await open(generated.single.id));
    const expand = note('output opened', await program.driver.executeAsyncScript<Measured['expand']>(expandScript, STEP_LIMIT));
    const hasView = await program.driver.executeScript<boolean>(`return document.querySelector('.output-view') !== null`);
    const outputScroll = await program.driver.executeAsyncScript<Scrolled>(scrollThroughScript, hasView ? '.output-view' : '.content', STEP_LIMIT);
    const idle = await idleFrames(program, 2_000);
    sample();
    const end = memorySizes(web);
    return { binary, floorOpen, floorScroll, toolsOpen, toolsScroll, singleOpen, expand, outputScroll, idle, peak, end, steps: { rest, opened, scrolled } };
  } finally {
    clearInterval(sampler);
    await program.stop();
  }
}

function report(r: Measured, generated: Generated) {
  const size = (bytes: number) => `${(bytes / 1e6).toFixed(1)} MB`;
  const scrolled = (s: Scrolled) =>
    `${s.done ? '' : `CUT after ${s.screens} screens, `}${ms(s.ms)}, longest frame ${ms(s.frame)}, 99th percentile ${ms(s.p99)}, ${s.over50} frames over 50 ms`;
  console.log(`${r.binary}`);
  console.log(`  ${size(generated.tools.bytes)} session, outputs up to 1 MB: rows drawn ${ms(r.toolsOpen)} (target under 1 s: ${verdict(r.toolsOpen < 1000)})   baseline 10 messages: ${ms(r.floorOpen)}`);
  console.log(`    scroll to the end (${r.toolsScroll.screens} screens): ${scrolled(r.toolsScroll)} (target no frame over 50 ms: ${verdict(r.toolsScroll.done && r.toolsScroll.frame <= 50)})   baseline idle longest frame: ${ms(r.idle)}`);
  console.log(`    floor: as many short messages scrolled the same way (${r.floorScroll.screens} screens): ${scrolled(r.floorScroll)}`);
  console.log(`  ${size(generated.single.bytes)} session, one 10 MB output: rows drawn ${ms(r.singleOpen)} (target under 1 s: ${verdict(r.singleOpen < 1000)})`);
  console.log(`    open the output and show all (${r.expand.rows.toLocaleString('en')} rows): ${ms(r.expand.ms)}, longest frame ${ms(r.expand.frame)} (target no frame over 50 ms: ${verdict(r.expand.frame <= 50)})`);
  console.log(`    scroll the output to its end (${r.outputScroll.screens} screens): ${scrolled(r.outputScroll)} (target no frame over 50 ms: ${verdict(r.outputScroll.done && r.outputScroll.frame <= 50)})`);
  console.log(`  web process: peak RSS ${mb(r.peak.rss)}, PSS ${mb(r.peak.pss)}; at the end RSS ${mb(r.end.rss)}, PSS ${mb(r.end.pss)} (target under 400 MB: ${verdict(r.peak.pss < 400)})`);
  console.log(`    PSS at rest before opening ${mb(r.steps.rest.pss)}, after the 37.9 MB session opened ${mb(r.steps.opened.pss)}, after it was scrolled through ${mb(r.steps.scrolled.pss)}`);
}

async function main() {
  const home = process.env.BIG_SESSIONS_HOME;
  if (!home) throw new Error('BIG_SESSIONS_HOME names a home made by bench/gen_big_sessions.py');
  const generated = JSON.parse(readFileSync(`${home}/generated.json`, 'utf8')) as Generated;
  const floorSession = writeLongSession(home, 10, 20);
  // The generator writes four messages a turn.
  const floorLong = writeLongSession(home, generated.turns * 4, 21);
  const builds = [process.env.BIG_SESSIONS_BASELINE, programBinary].filter((b): b is string => Boolean(b));
  const results: Measured[] = [];
  for (const binary of builds) {
    const r = await measure(binary, home, generated, floorSession, floorLong);
    report(r, generated);
    results.push(r);
  }
  if (results.length === 2) {
    const [base, ours] = results;
    const ratio = (a: number, b: number) => `${(a / b).toFixed(3)}x`;
    console.log(`this build / baseline build: rows drawn ${ratio(ours.toolsOpen, base.toolsOpen)} (37.9 MB), ${ratio(ours.singleOpen, base.singleOpen)} (10 MB); ` +
      `longest scrolling frame ${ratio(ours.toolsScroll.frame, base.toolsScroll.frame)}; output opened ${ratio(ours.expand.ms, base.expand.ms)}; ` +
      `web process peak PSS ${ratio(ours.peak.pss, base.peak.pss)}`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
