// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { makeTranslate } from '../../i18n';
import type { UsageTotals } from '../../insights/records';
import { cacheShare, SessionCost, sessionCostText } from './SessionCost';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const t = makeTranslate('en');

function totals(fields: Partial<UsageTotals>): UsageTotals {
  return {
    sessions: 1, messages: 3, userMessages: 1, inputTokens: null, outputTokens: null, cacheReadTokens: null,
    cacheWriteTokens: null, reasoningTokens: null, cacheWrite1hTokens: null, costMicros: null, statedCostMicros: null,
    unpricedMessages: 0, unpricedTokens: 0, costUsd: null, ...fields,
  };
}

describe('the header cost of a session', () => {
  it.each([
    ['priced, with the cache', { costMicros: 1_234_567, inputTokens: 100, cacheReadTokens: 300 }, '$1.23 · 75 % from the cache'],
    ['partly unpriced', { costMicros: 20_000, unpricedMessages: 2, inputTokens: 10 }, '$0.02 · + 2 unpriced · 0 % from the cache'],
    ['nothing priced is never $0', { unpricedMessages: 3, inputTokens: 5 }, 'unpriced · 0 % from the cache'],
    ['no usage at all', {}, null],
  ])('%s', (_name, fields, text) => {
    expect(sessionCostText(totals(fields), t, 'en')).toBe(text);
  });

  it('counts cache writes as prompt tokens and knows no share without input', () => {
    expect(cacheShare({ inputTokens: 50, cacheReadTokens: 25, cacheWriteTokens: 25 })).toBe(25);
    expect(cacheShare({ inputTokens: null, cacheReadTokens: null, cacheWriteTokens: null })).toBeNull();
  });
});

describe('SessionCost', () => {
  let root: Root | null = null;
  afterEach(() => act(() => root?.unmount()));

  it('asks again when the session grows, and shows nothing when the core fails', async () => {
    const host = document.createElement('div');
    root = createRoot(host);
    const asked: string[] = [];
    let fail = false;
    const load = async (id: string) => {
      asked.push(id);
      if (fail) throw new Error('no cache');
      return totals({ costMicros: 5_000_000, inputTokens: 1 });
    };
    const draw = (revision: string) => root!.render(<SessionCost sessionId="s1" revision={revision} load={load} t={t} lang="en" />);
    await act(async () => draw('a'));
    expect(host.querySelector('[data-session-cost]')?.textContent).toBe(' · $5.00 · 0 % from the cache');
    fail = true;
    await act(async () => draw('b'));
    expect(asked).toEqual(['s1', 's1']);
    expect(host.querySelector('[data-session-cost]')).toBeNull();
  });
});
