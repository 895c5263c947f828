// @vitest-environment jsdom
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { makeTranslate } from '../i18n';
import type { DownloadEvent, UpdaterShell } from './service';
import type { UpdateResource } from './summary';
import { makeUpdateSlotsHook } from './useUpdates';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const offer = (version: string, rawJson: unknown = {}): UpdateResource => ({
  rid: 1,
  currentVersion: '0.2.5',
  version,
  date: '2026-11-02T10:00:00Z',
  body: 'Standard **notes**',
  rawJson,
});

// Each check answers from the queue of deferred answers, in order.
class ScriptedShell implements UpdaterShell {
  checks: Array<Deferred<UpdateResource | null>> = [];
  download = deferred<void>();
  onEvent: (event: DownloadEvent) => void = () => undefined;
  restarted = 0;
  nextCheck(): Deferred<UpdateResource | null> {
    const d = deferred<UpdateResource | null>();
    this.checks.push(d);
    return d;
  }
  check = () => {
    const next = this.checks.shift();
    if (!next) throw new Error('unexpected check');
    return next.promise;
  };
  downloadAndInstall = (_r: UpdateResource, onEvent: (event: DownloadEvent) => void) => {
    this.onEvent = onEvent;
    return this.download.promise;
  };
  close = async () => undefined;
  restart = async () => {
    this.restarted++;
  };
}

let root: Root | null = null;
let container: HTMLElement;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  container?.remove();
});

function mount(shell: UpdaterShell, lang: 'en' | 'zh' = 'en') {
  const useSlots = makeUpdateSlotsHook(shell);
  const t = makeTranslate(lang);
  let checkSilently = () => undefined as void;
  function Host(): ReactNode {
    const slots = useSlots(t, lang);
    checkSilently = slots.checkSilently;
    return (
      <div>
        <footer>
          {slots.footerLink}
          {slots.card}
        </footer>
        {slots.overlay}
      </div>
    );
  }
  container = document.createElement('div');
  document.body.append(container);
  root = createRoot(container);
  act(() => root!.render(<Host />));
  return { silent: () => act(() => checkSilently()) };
}

const q = (css: string) => container.querySelector<HTMLElement>(css);
const text = (css: string) => q(css)?.textContent ?? null;
const click = async (el: HTMLElement | null) => {
  expect(el).not.toBeNull();
  await act(async () => el!.click());
};
const settle = (fn: () => void) => act(async () => fn());
const button = (label: string) => [...container.querySelectorAll('button')].find((b) => b.textContent === label) ?? null;
const press = (key: string) => act(() => document.dispatchEvent(new KeyboardEvent('keydown', { key })));

describe('update card and dialog', () => {
  it('a silent check that finds a release shows only the card', async () => {
    const shell = new ScriptedShell();
    const answer = shell.nextCheck();
    const view = mount(shell);
    view.silent();
    await settle(() => answer.resolve(offer('0.3.0')));
    expect(q('[role="dialog"]')).toBeNull();
    expect(text('.update-card-title')).toBe('New version v0.3.0');
    expect(text('.update-card-versions')).toBe('v0.2.5 → v0.3.0');
  });

  it('a check by hand that finds nothing removes the card and shows the current version twice', async () => {
    const shell = new ScriptedShell();
    const silent = shell.nextCheck();
    const view = mount(shell);
    view.silent();
    await settle(() => silent.resolve(offer('0.3.0')));
    const byHand = shell.nextCheck();
    await click(button('Check for updates'));
    expect(text('[role="dialog"] [role="status"]')).toBe('Checking for updates…');
    expect(document.activeElement).toBe(q('[role="dialog"]'));
    await settle(() => byHand.resolve(null));
    expect(q('.update-card')).toBeNull();
    expect(text('.update-body')).toBe('You are running the latest version.');
    expect([...container.querySelectorAll('.update-version-value')].map((e) => e.textContent)).toEqual(['v0.2.5', 'v0.2.5']);
  });

  it('closing while checking drops that answer; the next check shows its own', async () => {
    const shell = new ScriptedShell();
    mount(shell);
    const first = shell.nextCheck();
    await click(button('Check for updates'));
    await press('Escape');
    expect(q('[role="dialog"]')).toBeNull();
    const second = shell.nextCheck();
    await click(button('Check for updates'));
    await settle(() => first.resolve(offer('0.3.0')));
    expect(text('.update-body')).toBe('Checking for updates…');
    await settle(() => second.resolve(null));
    expect(text('.update-body')).toBe('You are running the latest version.');
    expect(q('.update-card')).toBeNull();
  });

  it('shows the release with notes in the interface language and locks while busy', async () => {
    const shell = new ScriptedShell();
    const check = shell.nextCheck();
    mount(shell, 'zh');
    await click(q('.update-check'));
    await settle(() => check.resolve(offer('0.3.0', { notes_i18n: { en: 'English', zh: '中文说明' } })));
    expect(text('.update-notes')?.trim()).toBe('中文说明');
    expect(text('.update-latest')).toBe('v0.3.0');

    const again = shell.nextCheck();
    await click(q('.update-actions .btn.primary'));
    await settle(() => again.resolve(offer('0.3.0')));
    expect(q('[role="dialog"]')!.dataset.kind).toBe('downloading');
    expect(q('.update-close')).toBeNull();
    expect((q('.update-check') as HTMLButtonElement).disabled).toBe(true);
    await press('Escape');
    expect(q('[role="dialog"]')).not.toBeNull();

    // Unknown length: stays at 0 % until the download finishes.
    await settle(() => shell.onEvent({ event: 'Started', contentLength: null }));
    await settle(() => shell.onEvent({ event: 'Progress', chunkLength: 100 }));
    expect(q('[role="progressbar"]')!.getAttribute('aria-valuenow')).toBe('0');
    await settle(() => shell.onEvent({ event: 'Finished' }));
    expect(q('[role="dialog"]')!.dataset.kind).toBe('installing');
    await settle(() => shell.download.resolve());
    expect(shell.restarted).toBe(1);
    expect(q('[role="dialog"]')!.dataset.kind).toBe('restarting');
  });

  it('shows download progress as whole percents', async () => {
    const shell = new ScriptedShell();
    const check = shell.nextCheck();
    mount(shell);
    await click(button('Check for updates'));
    await settle(() => check.resolve(offer('0.3.0')));
    const again = shell.nextCheck();
    await click(button('Download and install'));
    await settle(() => again.resolve(offer('0.3.0')));
    await settle(() => shell.onEvent({ event: 'Started', contentLength: 1000 }));
    await settle(() => shell.onEvent({ event: 'Progress', chunkLength: 334 }));
    expect(text('.update-body [role="status"]')).toBe('Downloading… 33%');
    await settle(() => shell.onEvent({ event: 'Progress', chunkLength: 662 }));
    expect(text('.update-body [role="status"]')).toBe('Downloading… 100%');
  });

  it('a release published since the check is offered instead of installed', async () => {
    const shell = new ScriptedShell();
    const check = shell.nextCheck();
    mount(shell);
    await click(button('Check for updates'));
    await settle(() => check.resolve(offer('0.3.0')));
    const again = shell.nextCheck();
    await click(button('Download and install'));
    await settle(() => again.resolve(offer('0.4.0')));
    expect(text('.update-body .update-text')).toBe('Version 0.4.0 is available.');
    expect(text('.update-card-title')).toBe('New version v0.4.0');
  });

  it.each([
    ['en', 'This copy was installed by your package manager: update it there.', 'Release page', 'Download and install', 'Update'],
    ['zh', '此副本由软件包管理器安装，请通过它更新。', '发布页面', '下载并安装', '更新'],
  ] as const)('a copy the package manager owns links to its release page and never installs (%s)', async (lang, note, link, install, update) => {
    const page = 'https://example.org/releases/v0.3.0';
    const shell = new ScriptedShell();
    const silent = shell.nextCheck();
    const view = mount(shell, lang);
    view.silent();
    await settle(() => silent.resolve({ ...offer('0.3.0'), packageManaged: true, releasePage: page }));
    expect(text('.update-card-managed')).toBe(note);
    expect(q('.update-card a')?.getAttribute('href')).toBe(page);
    expect(q('.update-card a')?.textContent).toBe(link);
    expect(button(update)).toBeNull();

    const byHand = shell.nextCheck();
    await click(q('.update-check'));
    await settle(() => byHand.resolve({ ...offer('0.3.0'), packageManaged: true, releasePage: page }));
    expect(q('[role="dialog"]')!.dataset.kind).toBe('available');
    expect(text('.update-body')).toContain(note);
    expect(button(install)).toBeNull();
    expect(q('.update-actions a')?.getAttribute('href')).toBe(page);
  });

  it('a failed check by hand shows the error and Retry checks again', async () => {
    const shell = new ScriptedShell();
    const check = shell.nextCheck();
    mount(shell);
    await click(button('Check for updates'));
    await settle(() => check.reject('network unreachable'));
    expect(text('.update-error')).toBe('Update failed: network unreachable');
    const retry = shell.nextCheck();
    await click(button('Retry'));
    await settle(() => retry.resolve(null));
    expect(text('.update-body')).toBe('You are running the latest version.');
    await click(button('Close'));
    expect(q('[role="dialog"]')).toBeNull();
  });
});
