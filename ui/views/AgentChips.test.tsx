// @vitest-environment jsdom
// The agent chips fold what does not fit two rows behind "more". The page's
// engine lays the row out; here every fifth button starts a new row.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { makeTranslate, type Language } from '../i18n';
import { AGENT_IDS, type AgentId } from '../model/session';
import type { AgentFilter } from './browse';
import { AgentChips } from './Sidebar';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const PER_ROW = 5;
const original = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetTop');
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, 'offsetTop', {
    configurable: true,
    get(this: HTMLElement) {
      const siblings = this.parentElement ? [...this.parentElement.children] : [this];
      return Math.floor(siblings.indexOf(this) / PER_ROW) * 30;
    },
  });
});
afterAll(() => {
  if (original) Object.defineProperty(HTMLElement.prototype, 'offsetTop', original);
});

let root: Root | null = null;
let host: HTMLElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = host = null;
});

function draw(chips: readonly AgentId[], filter: AgentFilter = 'all', lang: Language = 'en') {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  act(() => root!.render(<AgentChips chips={chips} known={new Set(chips)} filter={filter} onFilter={() => undefined} t={makeTranslate(lang)} lang={lang} />));
}

const labels = () => [...host!.querySelectorAll('.chip-row > button')].map((b) => b.getAttribute('data-agent') ?? b.textContent);

describe('agent chips', () => {
  const twelve = AGENT_IDS.slice(0, 12);

  it('shows every chip when they fit two rows', () => {
    draw(twelve.slice(0, 9));
    expect(labels()).toEqual(['All agents', ...twelve.slice(0, 9)]);
  });

  it('folds the rest behind "more", which unfolds them and folds them again', () => {
    draw(twelve);
    // Ten buttons in two rows: "All", eight chips and the control.
    expect(labels()).toEqual(['All agents', ...twelve.slice(0, 8), '+4 more']);
    act(() => (host!.querySelector('.chip-more') as HTMLButtonElement).click());
    expect(labels()).toEqual(['All agents', ...twelve, 'Fewer']);
    act(() => (host!.querySelector('.chip-more') as HTMLButtonElement).click());
    expect(labels()).toEqual(['All agents', ...twelve.slice(0, 8), '+4 more']);
  });

  it('keeps the chip that filters in view, and says "more" in Chinese', () => {
    draw(twelve, twelve[11], 'zh');
    expect(labels()).toEqual(['全部', ...twelve.slice(0, 7), twelve[11], '更多 4 个']);
  });
});
