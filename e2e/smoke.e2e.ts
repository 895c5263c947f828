// The program starts with its window and page, serves the page under its
// policy, answers commands through the bridge, and keeps local storage.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startProgram, type Program } from './harness';

describe('the program', () => {
  let program: Program;

  beforeAll(async () => {
    program = await startProgram();
  });

  afterAll(async () => {
    await program?.stop();
  });

  it('shows the page in its window', async () => {
    const title = await program.driver.getTitle();
    expect(title).toMatch(/^Threadkeep/);
    const root = await program.find('#root > *');
    expect(await root.isDisplayed()).toBe(true);
  });

  it('enforces the content-security policy', async () => {
    const outcome = await program.driver.executeAsyncScript<{ inline: boolean; evaluated: boolean; violation: string }>(`
      const done = arguments[0];
      let violation = '';
      document.addEventListener('securitypolicyviolation', (e) => { violation = e.violatedDirective; }, { once: true });
      window.__inlineRan = false;
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.body.appendChild(s);
      let evaluated = false;
      try { evaluated = (0, eval)('1 + 1') === 2; } catch (e) { evaluated = false; }
      setTimeout(() => done({ inline: window.__inlineRan, evaluated, violation }), 200);
    `);
    expect(outcome.inline).toBe(false);
    expect(outcome.evaluated).toBe(false);
    expect(outcome.violation).toMatch(/script-src/);
  });

  it('answers a command through the bridge', async () => {
    const outcome = await program.invoke('list_log_files');
    expect(outcome.ok).toBe(true);
    expect(Array.isArray(outcome.value)).toBe(true);
  });

  it('rejects an unknown command and a missing argument with their texts', async () => {
    const unknown = await program.invokeUntyped('list_log_file');
    expect(unknown).toEqual({ ok: false, error: 'unknown command: list_log_file' });
    const missing = await program.invokeUntyped('read_log_file', {});
    expect(missing).toEqual({ ok: false, error: 'argument `path` of command read_log_file is missing' });
    const wrong = await program.invokeUntyped('search_messages', { query: 7 });
    expect(wrong).toEqual({ ok: false, error: 'argument `query` of command search_messages must be text' });
  });

  it('does not navigate away from its own origin', async () => {
    await program.driver.executeScript('window.location.href = "https://example.invalid/"');
    await new Promise((r) => setTimeout(r, 500));
    expect(await program.driver.getCurrentUrl()).toMatch(/^threadkeep:\/\/app\//);
  });

  it('keeps local storage across a restart', async () => {
    await program.driver.executeScript('localStorage.setItem("tk.e2e-probe", "kept")');
    await program.restart();
    const value = await program.driver.executeScript('return localStorage.getItem("tk.e2e-probe")');
    expect(value).toBe('kept');
  });
});
