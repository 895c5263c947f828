import { describe, expect, it } from 'vitest';
import type { SessionSummaryRow } from '../model/session';
import { mergeSessions } from './plan';
import type { LogFile } from '../state/records';
import { cachedSummary } from '../testing/fakeCore';
import { applyListChanges, type ListChange } from './listUpdates';
import { createProgressMeter } from './progress';

const file = (path: string, stamp: string, agent = 'codex'): LogFile => ({ agent, path, stamp });

describe('the progress meter', () => {
  it.each([
    {
      name: 'time left follows bytes, not the count of sources',
      files: [file('/a', 'f:1:1000'), file('/b', 'f:1:1000'), file('/c', 'f:1:8000')],
      finished: [['/a', 50], ['/b', 30]] as const,
      elapsedMs: 2000,
      expected: { done: 2, total: 3, messages: 80, messagesPerSecond: 40, secondsLeft: 8 },
    },
    {
      name: 'a source without a size counts as the mean of the others',
      files: [file('/a', 'f:1:1000'), file('/db', 'v:opencode:7'), file('/c', 'f:1:3000')],
      finished: [['/a', 10]] as const,
      elapsedMs: 1000,
      expected: { done: 1, messagesPerSecond: 10, secondsLeft: 5 },
    },
    {
      name: 'no estimate in the first second',
      files: [file('/a', 'f:1:1000'), file('/b', 'f:1:1000')],
      finished: [['/a', 10]] as const,
      elapsedMs: 500,
      expected: { messagesPerSecond: 20, secondsLeft: null },
    },
    {
      name: 'no estimate before a source has finished',
      files: [file('/a', 'f:1:1000')],
      finished: [] as const,
      elapsedMs: 5000,
      expected: { done: 0, messagesPerSecond: 0, secondsLeft: null },
    },
  ])('$name', ({ files, finished, elapsedMs, expected }) => {
    const meter = createProgressMeter(files, 10_000);
    for (const [path, messages] of finished) meter.finished(files.find((f) => f.path === path)!, messages);
    expect(meter.snapshot(10_000 + elapsedMs)).toMatchObject({ phase: 'sources', ...expected });
  });

  it('names the agent of the source started last', () => {
    const files = [file('/a', 'f:1:1', 'codex'), file('/b', 'f:1:1', 'claude-code')];
    const meter = createProgressMeter(files, 0);
    expect(meter.snapshot(0).agent).toBeNull();
    meter.started(files[0]);
    meter.started(files[1]);
    meter.finished(files[0], 1);
    expect(meter.snapshot(10, 'index')).toMatchObject({ agent: 'claude-code', phase: 'index' });
  });
});

describe('gathered list changes', () => {
  // Applying them one by one, as each source ends, is the reference.
  const oneByOne = (list: readonly SessionSummaryRow[], changes: readonly ListChange[]) =>
    changes.reduce<readonly SessionSummaryRow[]>(
      (current, change) => ('add' in change ? mergeSessions(current, [change.add]) : current.filter((s) => s.id !== change.remove)),
      list,
    );
  const row = (id: string, updatedAt: string, title = id) => cachedSummary('codex', `/h/${id}`, 'f:1:1', { id, updatedAt, title });
  const list = [row('a', '2025-03'), row('b', '2025-02'), row('c', '2025-02')];

  it.each<{ name: string; changes: ListChange[] }>([
    { name: 'new and replaced summaries, equal times keep arrival order', changes: [{ add: row('d', '2025-02') }, { add: row('a', '2025-01', 'A2') }, { add: row('e', '2025-02') }] },
    { name: 'an id removed after it was added', changes: [{ add: row('x', '2025-04') }, { remove: 'x' }, { add: row('y', '2025-01') }] },
    { name: 'an id added again after its removal', changes: [{ remove: 'b' }, { add: row('b', '2025-05', 'B2') }, { remove: 'c' }] },
    { name: 'the same id twice in one run of adds', changes: [{ add: row('z', '2025-01', 'first') }, { add: row('z', '2025-06', 'second') }] },
  ])('equal one by one: $name', ({ changes }) => {
    expect(applyListChanges(list, changes)).toEqual(oneByOne(list, changes));
  });
});
