import { describe, expect, it } from 'vitest';
import { en } from './en';
import { zh } from './zh';
import { detectLanguage, formatDate, makeTranslate, pluralKey, translate } from './index';

describe('string tables', () => {
  it('both tables have the same keys and the same placeholders', () => {
    expect(Object.keys(en)).toHaveLength(374);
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

  it.each([
    ['prompts', { n: 1 }, '1 prompt'],
    ['prompts', { n: 0 }, '0 prompts'],
    ['msgs', { n: 1 }, '1 msg'],
    ['messages', { n: '1,234' }, '1,234 messages'],
    ['insightsTokenCount', { n: '1.2K' }, '1.2K tokens'],
    ['showAllLines', { n: '1' }, 'Show all 1 line'],
    ['subagentGroup', { name: 'a', n: 1 }, 'Sub-agent: a — 1 message'],
    ['resultsFor', {}, '{n} results for “{q}”'],
    ['retentionSet', { days: 1, count: 1 }, 'Claude Code deletes its logs after 1 day (cleanupPeriodDays in ~/.claude/settings.json).'],
  ] as const)('%s with %j', (key, params, expected) => {
    expect(t(key, params)).toBe(expected);
  });

  it('every counted text has both forms, and no English text still spells a plural by hand', () => {
    for (const key of Object.keys(en)) {
      if (key.endsWith('_one')) expect(Object.keys(en), key).toContain(key.replace(/_one$/, '_other'));
      expect(en[key as keyof typeof en], key).not.toContain('{s}');
    }
  });

  it('a text outside the tables still ends "{s}" by the count', () => {
    expect(translate({ k: '{n} file{s}' }, 'k', { n: 1 })).toBe('1 file');
    expect(translate({ k: '{n} file{s}' }, 'k', { n: 3 })).toBe('3 files');
  });

  it('the scan summary counts sessions and files apart', () => {
    const summary = (tr: typeof t, n: number, files: number) => tr('scanDone', { n, files: tr('fileCount', { n: files }) });
    expect(summary(t, 1, 3)).toBe('Found 1 session in 3 files. Nothing was uploaded or modified.');
    expect(summary(t, 2, 1)).toBe('Found 2 sessions in 1 file. Nothing was uploaded or modified.');
    expect(summary(makeTranslate('zh'), 2, 1)).toBe('在 1 个文件中找到 2 个会话。没有上传或修改任何文件。');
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

  // Local times, so that "today" is today wherever the tests run.
  const now = new Date(2026, 5, 15, 18, 30);
  it.each([
    ['en', new Date(2026, 5, 15, 15, 10), /^3 hr\. ago$/],
    ['zh', new Date(2026, 5, 15, 15, 10), /^3\s?小时前$/],
    ['en', new Date(2026, 5, 15, 18, 5), /^25 min\. ago$/],
    ['en', new Date(2026, 5, 15, 18, 30), /^now$/],
    ['zh', new Date(2026, 5, 15, 18, 30), /^现在$/],
    ['en', new Date(2026, 5, 14, 23, 50), /^Jun 14, 11:50 PM$/],
    ['en', new Date(2025, 11, 31, 9, 0), /^Dec 31, 2025, 09:00 AM$/],
    ['zh', new Date(2025, 11, 31, 9, 0), /^2025年12月31日 09:00$/],
    ['en', new Date(2026, 5, 15, 20, 0), /^Jun 15, 08:00 PM$/],
  ] as const)('%s %s reads as %s', (lang, at, expected) => {
    expect(formatDate(lang, at.toISOString(), { now })).toMatch(expected);
  });

  it.each([
    ['en', new Date(2025, 11, 31, 9, 0), /^Dec 31, 2025$/],
    ['zh', new Date(2025, 11, 31, 9, 0), /^2025年12月31日$/],
    ['en', new Date(2026, 2, 1, 9, 0), /^Mar 1, 09:00 AM$/],
    ['en', new Date(2026, 5, 15, 15, 10), /^3 hr\. ago$/],
  ] as const)('a list row shows %s %s as %s', (lang, at, expected) => {
    expect(formatDate(lang, at.toISOString(), { now, brief: true })).toMatch(expected);
  });
});
