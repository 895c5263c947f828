import { describe, expect, it } from 'vitest';
import { makeTranslate } from '../../i18n';
import { hitDate, hitPosition, resultsHeader } from './SearchResults';
import type { MessageHit } from './searchState';

const hit = (messageIndex: number): MessageHit => ({
  sessionId: 's', messageId: messageIndex < 0 ? '' : `m-${messageIndex}`, messageIndex, score: -1, snippet: '', title: 't', agent: 'codex',
});

describe('hitPosition', () => {
  it.each([
    ['en', 139, 3200, 'message 140 of 3,200'],
    ['en', 0, 1, 'message 1 of 1'],
    ['en', 4, undefined, 'message 5 of ?'],  // the session is not among the summaries
    ['en', -1, 12, 'title'],
    ['zh', 139, 3200, '第 140 条，共 3,200 条'],
    ['zh', -1, 12, '标题'],
  ] as const)('%s: index %i of %s', (lang, index, total, text) => {
    expect(hitPosition(hit(index), total, lang, makeTranslate(lang))).toBe(text);
  });
});

describe('resultsHeader', () => {
  const en = makeTranslate('en');
  it.each([
    [37, 100, null, '37 results for “q”'],        // below the limit the hits are all there are
    [100, 100, null, '100+ results for “q”'],     // at the limit, before the count comes
    [100, 100, 4321, '4,321 results for “q”'],
    [100, 100, 10001, '10,000+ results for “q”'], // past the count's bound
    [200, 200, 150, '200+ results for “q”'],      // a count older than the hits is not believed
  ])('%i hits of %i, count %s', (held, limit, count, expected) => {
    expect(resultsHeader('q', held, limit, count, 'en', en)).toBe(expected);
  });
});

describe('hitDate', () => {
  const now = new Date('2027-01-03T12:00:00Z');
  it('names the year only when it is not this one', () => {
    expect(hitDate('2027-01-02T10:00:00Z', 'en', now)).toBe('2 Jan');
    expect(hitDate('2025-06-02T10:00:00Z', 'en', now)).toBe('2 Jun 2025');
    expect(hitDate('2025-06-02T10:00:00Z', 'zh', now)).toBe('2025年6月2日');
    expect(hitDate('garbage', 'en', now)).toBe('');
  });
});
