// The session list is virtual: only the rows near the screen are in the
// document. These walk it as a reader would, scrolling it a half screen at a
// time, once the list is drawn and not busy (a newer list can be drawn a
// moment after the scan's notice).
import type { WebDriver } from 'selenium-webdriver';

async function waitForList(driver: WebDriver): Promise<void> {
  await driver.wait(
    () => driver.executeScript<boolean>(`return !!document.querySelector('.session-list:not([aria-busy="true"]) .virtual-rows')`),
    30_000,
    'the session list is drawn',
  );
}

// Every session id of the list, in the list's order (project groups).
export async function listedSessionIds(driver: WebDriver): Promise<string[]> {
  await waitForList(driver);
  await driver.manage().setTimeouts({ script: 60_000 });
  return driver.executeAsyncScript<string[]>(`
    const done = arguments[0];
    const list = document.querySelector('.session-list');
    if (!list) return done([]);
    const seen = new Map();
    list.scrollTop = 0;
    const step = () => {
      for (const b of list.querySelectorAll('.virtual-row [data-session-id]')) {
        seen.set(Number(b.closest('.virtual-row').dataset.index), b.dataset.sessionId);
      }
      if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1) {
        // Back at the top, drawn, as the walk found it.
        list.scrollTop = 0;
        const ids = [...seen.entries()].sort((a, b) => a[0] - b[0]).map((e) => e[1]);
        return requestAnimationFrame(() => requestAnimationFrame(() => done(ids)));
      }
      list.scrollTop += Math.max(1, list.clientHeight / 2);
      requestAnimationFrame(() => requestAnimationFrame(step));
    };
    step();`);
}

// Scrolls the list until the session's button is drawn (and in view).
export async function revealSession(driver: WebDriver, id: string): Promise<void> {
  await waitForList(driver);
  await driver.manage().setTimeouts({ script: 60_000 });
  const found = await driver.executeAsyncScript<boolean>(`
    const [id, done] = arguments;
    const list = document.querySelector('.session-list');
    list.scrollTop = 0;
    const step = () => {
      const button = [...list.querySelectorAll('.session-button[data-session-id]')].find((b) => b.dataset.sessionId === id);
      if (button) {
        button.scrollIntoView({ block: 'nearest' });
        return requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
      }
      if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1) return done(false);
      list.scrollTop += Math.max(1, list.clientHeight / 2);
      requestAnimationFrame(() => requestAnimationFrame(step));
    };
    step();`, id);
  if (!found) throw new Error(`no session ${id} in the list`);
}

// Scrolls the list until the session's button is drawn, and clicks it.
export async function clickSession(driver: WebDriver, id: string): Promise<void> {
  await revealSession(driver, id);
  await driver.executeScript(
    `[...document.querySelectorAll('.session-list .session-button[data-session-id]')].find((b) => b.dataset.sessionId === arguments[0]).click()`,
    id,
  );
}
