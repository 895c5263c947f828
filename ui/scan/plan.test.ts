import { describe, expect, it } from 'vitest';
import { PARSER_VERSION, type SessionSummaryRow } from '../model/session';
import { mergeSessions, planSync, withRemovalMarks } from './plan';
import { cachedSummary } from '../testing/fakeCore';

describe('planSync', () => {
  const listed = [
    { agent: 'codex', path: '/a', stamp: 'f:1:10' },
    { agent: 'codex', path: '/b', stamp: 'f:2:20' },
    { agent: 'codex', path: '/c', stamp: 'f:3:30' },
    { agent: 'copilot', path: 'copilot://s1', stamp: 'v:5' },
  ];
  const state = (sourceKey: string, sourceStamp: string, parserVersion = PARSER_VERSION) => ({
    sourceKey,
    sourceStamp,
    parserVersion,
    ok: true,
    skippedLines: 0,
    updatedAt: '1',
  });

  it('marks as dirty what has no state, another stamp or another parser version', () => {
    const plan = planSync(listed, [], [state('/a', 'f:1:10'), state('/b', 'f:2:21'), state('copilot://s1', 'v:5', 1)]);
    expect(plan.dirty.map((f) => f.path)).toEqual(['/b', '/c', 'copilot://s1']);
    expect(plan.keepSourceKeys).toEqual(['/a', '/b', '/c', 'copilot://s1']);
    expect(planSync(listed, [], [state('copilot://s1', 'v:5', 1)], 1).dirty.map((f) => f.path)).toEqual(['/a', '/b', '/c']);
  });

  it('compares stamps as exact text', () => {
    expect(planSync([{ agent: 'codex', path: '/a', stamp: 'f:1:10' }], [], [state('/a', 'f:1:10 ')]).dirty).toHaveLength(1);
  });

  it('shows cached summaries of listed sources only, dirty or not, in snapshot order', () => {
    const summaries = [
      cachedSummary('codex', '/c', 'f:3:30'),
      cachedSummary('codex', '/gone', 'f:9'),
      // Rows without a source key fall back on the file path.
      cachedSummary('codex', '/a', 'f:old', { sourceKey: '' }),
    ];
    const plan = planSync(listed, summaries, [state('/c', 'f:3:30')]);
    expect(plan.visible.map((s) => s.filePath)).toEqual(['/c', '/a']);
    // With every source still listed it is the snapshot's own list, which
    // the page has drawn already and need not draw again.
    const kept = summaries.filter((s) => s.filePath !== '/gone');
    expect(planSync(listed, kept, []).visible).toBe(kept);
  });
});

describe('mergeSessions', () => {
  const row = (id: string, updatedAt: string, title = id) =>
    cachedSummary('codex', `/${id}`, 's', { id, updatedAt, title });

  it('returns the same list when nothing is new', () => {
    const list = [row('a', '2')];
    expect(mergeSessions(list, [])).toBe(list);
  });

  it('replaces by id, appends the rest and sorts newest first, stable for equal times', () => {
    const list = [row('a', '2025-03'), row('b', '2025-02'), row('c', '2025-02')];
    const merged = mergeSessions(list, [row('d', '2025-02'), row('b', '2025-02', 'B2'), row('e', '2025-04')]);
    expect(merged.map((s) => s.title)).toEqual(['e', 'a', 'B2', 'c', 'd']);
    expect(list.map((s) => s.title)).toEqual(['a', 'b', 'c']);
  });

  it('is the stable sort of the list with the fresh rows in place, on random lists sorted or not', () => {
    // The definition: replace in place, append the new, sort stably.
    const reference = (list: SessionSummaryRow[], fresh: SessionSummaryRow[]) => {
      const byId = new Map(fresh.map((s) => [s.id, s]));
      const ids = new Set(list.map((s) => s.id));
      const merged = [...list.map((s) => byId.get(s.id) ?? s), ...[...byId.values()].filter((s) => !ids.has(s.id))];
      return merged.sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
    };
    let seed = 11;
    const rand = (n: number) => ((seed = (seed * 1103515245 + 12345) & 0x7fffffff) % n);
    for (let round = 0; round < 300; round++) {
      // Few distinct times, so ties are common.
      const list = Array.from({ length: rand(40) }, (_, i) => row(`l${i}`, String(rand(9)), `l${i}`));
      if (round % 3 !== 0) list.sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
      const fresh = Array.from({ length: 1 + rand(10) }, (_, i) =>
        rand(2) === 0 && list.length > 0 ? row(list[rand(list.length)].id, String(rand(9)), `f${round}-${i}`) : row(`n${rand(12)}`, String(rand(9)), `f${round}-${i}`),
      );
      expect(mergeSessions(list, fresh).map((s) => s.title), `round ${round}`).toEqual(reference(list, fresh).map((s) => s.title));
    }
  });

  it('compares times as text, not as dates', () => {
    const merged = mergeSessions([row('a', '2025-01-01T00:00:00.000Z')], [row('b', 'yesterday')]);
    expect(merged.map((s) => s.id)).toEqual(['b', 'a']);
  });
});

describe('sessions whose source the listing found gone', () => {
  const since = '2027-01-02T10:00:00.000Z';
  const gone = cachedSummary('claude-code', '/h/gone.jsonl', 's1');
  const back = cachedSummary('claude-code', '/h/back.jsonl', 's2', { removedAt: '2026-12-01T00:00:00.000Z' });
  const here = cachedSummary('claude-code', '/h/here.jsonl', 's3');
  const listed = [
    { agent: 'claude-code', path: '/h/gone.jsonl', stamp: 's1', kept: true, missingSince: since },
    { agent: 'claude-code', path: '/h/back.jsonl', stamp: 's2' },
    { agent: 'claude-code', path: '/h/here.jsonl', stamp: 's3' },
  ];

  it('are marked from the day they were found gone, and lose the mark once found again', () => {
    const marked = withRemovalMarks([gone, back, here], listed);
    expect(marked.map((s) => s.removedAt)).toEqual([since, undefined, undefined]);
    expect(marked[2]).toBe(here);
    const plan = planSync(listed, [gone, back, here], [], PARSER_VERSION);
    expect(plan.visible.map((s) => s.removedAt)).toEqual([since, undefined, undefined]);
  });

  it('leave the very list alone when nothing changes', () => {
    const list = [here, { ...gone, removedAt: since }];
    expect(withRemovalMarks(list, listed)).toBe(list);
  });
});
