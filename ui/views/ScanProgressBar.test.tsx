import { describe, expect, it } from 'vitest';
import { makeTranslate } from '../i18n';
import type { ScanProgress } from '../scan/progress';
import { scanProgressDetails } from './ScanProgressBar';

const progress = (fields: Partial<ScanProgress>): ScanProgress => ({
  phase: 'sources',
  done: 10,
  total: 100,
  messages: 5000,
  messagesPerSecond: 12345,
  secondsLeft: 75,
  agent: 'claude-code',
  ...fields,
});

describe('the scan progress line', () => {
  it.each([
    ['en', {}, '12,345 messages/s · about 1 min 15 s left · reading Claude Code'],
    ['zh', {}, '每秒 12,345 条消息 · 约剩 1 分 15 秒 · 正在读取 Claude Code'],
    ['en', { secondsLeft: null, agent: null }, '12,345 messages/s · estimating the time left…'],
    ['en', { secondsLeft: 7260 }, '12,345 messages/s · about 2 h 1 min left · reading Claude Code'],
    ['en', { secondsLeft: 9 }, '12,345 messages/s · about 9 s left · reading Claude Code'],
    ['zh', { phase: 'index' as const }, '正在建立搜索索引…'],
  ] as const)('%s %j', (lang, fields, expected) => {
    expect(scanProgressDetails(progress(fields), makeTranslate(lang))).toBe(expected);
  });
});
