import { describe, expect, it } from 'vitest';
import { en } from './en';
import { zh } from './zh';
import { detectLanguage, formatDate, makeTranslate, pluralKey, translate } from './index';

describe('string tables', () => {
  it('both tables have the same keys and the same placeholders', () => {
    expect(Object.keys(en)).toHaveLength(320);
    expect(Object.keys(zh).sort()).toEqual(Object.keys(en).sort());
    const holes = (s: string) => (s.match(/\{\w+\}/g) ?? []).filter((p) => p !== '{s}').sort();
    for (const key of Object.keys(en) as (keyof typeof en)[]) {
      expect(holes(zh[key]), key).toEqual(holes(en[key]));
      expect(zh[key], key).not.toContain('{s}');
    }
  });
});

describe('translate', () => {
  const t = makeTranslate('en');
  it.each([
    [{ n: 1, q: 'x' }, '1 result for “x”'],
    [{ n: 0, q: 'x' }, '0 results for “x”'],
    [{ n: 2, q: 'x' }, '2 results for “x”'],
    [{ n: '1', q: 'x' }, '1 result for “x”'],
  ])('resultsFor %j', (params, expected) => {
    expect(t('resultsFor', params)).toBe(expected);
  });

  it('keeps {s} literally without parameters and uses "s" without n', () => {
    expect(t('resultsFor')).toBe('{n} result{s} for “{q}”');
    expect(t('exportSkipped', {})).toBe('Could not read {n} sessions; they were skipped.');
  });

  it('the scan summary takes the file ending from files', () => {
    expect(t('scanDone', { n: 1, files: 3 })).toBe('Found 1 session in 3 files. Nothing was uploaded or modified.');
    expect(t('scanDone', { n: 2, files: 1 })).toBe('Found 2 sessions in 1 file. Nothing was uploaded or modified.');
    expect(makeTranslate('zh')('scanDone', { n: 2, files: 1 })).toBe('在 1 个文件中找到 2 个会话。没有上传或修改任何文件。');
  });

  it.each([
    ['en', 0, 'sourcesUnread_other'],
    ['en', 1, 'sourcesUnread_one'],
    ['en', 2, 'sourcesUnread_other'],
    ['en', 1.5, 'sourcesUnread_other'],
    ['zh', 1, 'sourcesUnread_other'],
    ['zh', 3, 'sourcesUnread_other'],
  ] as const)('%s counts %d with %s', (lang, n, key) => {
    expect(pluralKey(lang, 'sourcesUnread', n)).toBe(key);
  });

  it('a missing key shows as the key; a typed value is never read as a placeholder', () => {
    expect(translate(en, 'noSuchKey')).toBe('noSuchKey');
    expect(t('resultsFor', { n: 1, q: '{s}{n}' })).toBe('1 result for “{s}{n}”');
  });
});

describe('language and dates', () => {
  it.each([
    ['zh-TW', 'zh'], ['ZH', 'zh'], ['zh-cn', 'zh'], ['en-GB', 'en'], ['', 'en'], [undefined, 'en'], ['fr', 'en'],
  ])('%j starts in %s', (tag, lang) => {
    expect(detectLanguage(tag)).toBe(lang);
  });

  it('shows a text that is not a date unchanged and formats per locale', () => {
    expect(formatDate('en', 'not a date')).toBe('not a date');
    const en1 = formatDate('en', '2024-03-05T14:07:00.000Z');
    const zh1 = formatDate('zh', '2024-03-05T14:07:00.000Z');
    expect(en1).toMatch(/Mar/);
    expect(zh1).toMatch(/3月/);
    expect(en1).not.toBe(zh1);
  });
});
