import { describe, expect, it } from 'vitest';
import type { CacheSnapshot } from '../state/records';
import { rowsFromColumns } from './snapshotColumns';
import { cachedSummary } from '../testing/fakeCore';
import { columnsOf } from '../testing/columns';

function sample(): CacheSnapshot {
  // One session read from its kept copy since its source went.
  const a = { ...cachedSummary('codex', '/h/a.jsonl', 'f:1', { project: 'api' }), removedAt: '2026-03-01T10:00:00.000Z' };
  const b = cachedSummary('goose', 'goose://20240101_1', 'v:2', { project: 'api' });
  // A source key without a folder, and a file path other than the key.
  const c = { ...cachedSummary('aider', 'history', 'f:3'), filePath: '/w/.aider.chat.history.md', cwd: '' };
  return {
    summaries: [a, b, c],
    sources: [
      { sourceKey: 'history', sourceStamp: 'f:3', parserVersion: 5, ok: false, skippedLines: 2, updatedAt: '9' },
      { sourceKey: '/h/a.jsonl', sourceStamp: 'f:1', parserVersion: 4, ok: true, skippedLines: 0, updatedAt: '10' },
    ],
    indexPending: true,
    aliases: [['old-id', b.id]],
  };
}

describe('the snapshot in columns', () => {
  it('reads back as the records it was made from', () => {
    const records = sample();
    expect(rowsFromColumns(JSON.parse(JSON.stringify(columnsOf(records))))).toEqual(records);
    const empty = { summaries: [], sources: [], indexPending: false };
    expect(rowsFromColumns(columnsOf(empty))).toEqual(empty);
  });

  it('rejects a malformed answer with a text instead of making broken rows', () => {
    const cases: [string, (c: any) => void][] = [
      ['a column shorter than the count', (c) => c.summaries.title.pop()],
      ['an index past the string table', (c) => (c.summaries.agent[0] = c.strings.length)],
      ['a negative index', (c) => (c.sources.sourceDir[1] = -1)],
      ['a number where a text belongs', (c) => (c.summaries.id[2] = 7)],
      ['a fraction where an integer belongs', (c) => (c.summaries.messageCount[0] = 1.5)],
      ['an ok flag that is not a boolean', (c) => (c.sources.ok[0] = 1)],
      ['a file path that is neither text nor null', (c) => (c.summaries.filePath[0] = 3)],
      ['a missing part', (c) => delete c.sources],
      ['a string table with a number', (c) => c.strings.push(1)],
      ['a negative count', (c) => (c.summaries.count = -1)],
      ['an index flag that is not a boolean', (c) => (c.indexPending = 'yes')],
      ['no index flag', (c) => delete c.indexPending],
      ['a removed date that is neither text nor null', (c) => (c.summaries.removedAt[0] = 5)],
      ['a removed column shorter than the count', (c) => c.summaries.removedAt.pop()],
      ['an alias that is not a pair of ids', (c) => (c.aliases = [['only-one']])],
      ['aliases that are not a list', (c) => (c.aliases = { old: 'new' })],
    ];
    for (const [what, spoil] of cases) {
      const answer = JSON.parse(JSON.stringify(columnsOf(sample())));
      spoil(answer);
      expect(() => rowsFromColumns(answer), what).toThrow(/^malformed snapshot: /);
    }
    expect(() => rowsFromColumns(null)).toThrow(/^malformed snapshot: /);
  });
});
