import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SearchState, type MessageHit } from './searchState';

const hit = (sessionId: string): MessageHit => ({
  sessionId, messageId: 'm-0', messageIndex: 0, score: -1, snippet: '<mark>x</mark>', title: 't', agent: 'codex',
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

describe('SearchState', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sends one trimmed request 180 ms after the last key', async () => {
    const request = vi.fn(async () => [hit('a')]);
    const search = new SearchState(request);
    search.setQuery('f');
    vi.advanceTimersByTime(100);
    search.setQuery('foo ');
    vi.advanceTimersByTime(179);
    expect(request).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(request).toHaveBeenCalledExactlyOnceWith('foo', 100);
    expect(search.getSnapshot().inFlight).toBe(true);
    await vi.runAllTimersAsync();
    expect(search.getSnapshot()).toMatchObject({ query: 'foo ', inFlight: false, hits: [hit('a')] });
  });

  it('a query of spaces sends nothing and keeps the last hits', async () => {
    const request = vi.fn(async () => [hit('a')]);
    const search = new SearchState(request);
    search.setQuery('abc');
    await vi.runAllTimersAsync();
    search.setQuery('   ');
    await vi.runAllTimersAsync();
    expect(request).toHaveBeenCalledTimes(1);
    expect(search.getSnapshot().hits).toEqual([hit('a')]);
  });

  it('drops an outdated answer, even a late one, and keeps the old hits meanwhile', async () => {
    const first = deferred<MessageHit[]>();
    const second = deferred<MessageHit[]>();
    const request = vi.fn().mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const search = new SearchState(request);
    search.setQuery('ab');
    vi.advanceTimersByTime(180);
    search.setQuery('abc');
    vi.advanceTimersByTime(180);
    second.resolve([hit('new')]);
    await vi.runAllTimersAsync();
    first.resolve([hit('old')]);
    await vi.runAllTimersAsync();
    expect(search.getSnapshot()).toMatchObject({ hits: [hit('new')], inFlight: false });
  });

  it('an outdated request does not clear the flag; a failure becomes no hits', async () => {
    const first = deferred<MessageHit[]>();
    const second = deferred<MessageHit[]>();
    const request = vi.fn().mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const search = new SearchState(request);
    search.setQuery('ab');
    vi.advanceTimersByTime(180);
    search.setQuery('abc');
    vi.advanceTimersByTime(180);
    first.resolve([hit('old')]);
    await vi.runAllTimersAsync();
    expect(search.getSnapshot().inFlight).toBe(true);
    second.reject('fts5: syntax error');
    await vi.runAllTimersAsync();
    expect(search.getSnapshot()).toMatchObject({ hits: [], inFlight: false });
  });
});
