// Scripts the interface benchmarks run in the real program's page.
import type { Program } from '../e2e/harness';

// A frame meter in the page: the longest gap between animation frames.
export const startFrames = `
  window.__frames = { max: 0, last: performance.now(), on: true };
  const tick = (now) => { const f = window.__frames; if (!f.on) return; f.max = Math.max(f.max, now - f.last); f.last = now; requestAnimationFrame(tick); };
  requestAnimationFrame(tick);`;
export const stopFrames = `window.__frames.on = false; return window.__frames.max;`;

export async function idleFrames(program: Program, durationMs: number): Promise<number> {
  await program.driver.executeScript(startFrames);
  await new Promise((r) => setTimeout(r, durationMs));
  return program.driver.executeScript<number>(stopFrames);
}

// Clicks a session button in the page and answers the time until its message
// list is drawn.
export const clickAndWaitScript = `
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

