import { describe, expect, it } from 'vitest';
import { makeTranslate } from '../../i18n';
import { hitPosition } from './SearchResults';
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
