import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NO_SEARCH_CONTROLS, SearchState, type MessageHit, type SearchArgs } from './searchState';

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
    const request = vi.fn(async (_args: SearchArgs) => [hit('a')]);
    const search = new SearchState(request);
    search.setQuery('f');
    vi.advanceTimersByTime(100);
    search.setQuery('foo ');
    vi.advanceTimersByTime(179);
    expect(request).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(request).toHaveBeenCalledOnce();
    expect(request.mock.calls[0]![0]).toMatchObject({ query: 'foo', limit: 100 });
    expect(Object.keys(request.mock.calls[0]![0]).sort()).toEqual(['limit', 'query', 'queryId']);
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

  it('says it is searching from the change until the answer, then shows the hits', async () => {
    const answer = deferred<MessageHit[]>();
    const search = new SearchState(vi.fn().mockReturnValueOnce(answer.promise));
    search.setQuery('needle');
    expect(search.getSnapshot()).toMatchObject({ searching: true, inFlight: false, hits: [] });
    vi.advanceTimersByTime(180);
    expect(search.getSnapshot()).toMatchObject({ searching: true, inFlight: true });
    answer.resolve([hit('a')]);
    await vi.runAllTimersAsync();
    expect(search.getSnapshot()).toMatchObject({ searching: false, inFlight: false, hits: [hit('a')] });
    search.setQuery(' ');
    expect(search.getSnapshot().searching).toBe(false);
  });

  it('cancels a sent request when the query or the controls change, with ids that grow', async () => {
    const cancel = vi.fn();
    const pending = () => new Promise<MessageHit[]>(() => undefined);
    const request = vi.fn((_args: SearchArgs) => pending());
    const search = new SearchState(request, cancel);
    search.setQuery('ab');
    search.setQuery('abc');  // nothing was sent yet: nothing to cancel
    expect(cancel).not.toHaveBeenCalled();
    vi.advanceTimersByTime(180);
    const first = request.mock.calls[0]![0].queryId;
    search.setControls({ ...NO_SEARCH_CONTROLS, agent: 'codex', role: 'user', after: '2025-06-01', sort: 'newest' });
    expect(cancel).toHaveBeenCalledExactlyOnceWith(first);
    vi.advanceTimersByTime(180);
    const second = request.mock.calls[1]![0];
    expect(second).toMatchObject({ query: 'abc', agents: ['codex'], roles: ['user'], after: '2025-06-01', sort: 'newest' });
    expect(second.queryId).toBeGreaterThan(first);
    expect(second).not.toHaveProperty('projects');
    search.setQuery('');
    expect(cancel).toHaveBeenLastCalledWith(second.queryId);
  });

  it('loads more of the same query, keeps the count, and starts a new query at the first hundred', async () => {
    const request = vi.fn(async (args: SearchArgs) => Array.from({ length: Math.min(args.limit, 151) }, (_, i) => hit(`s${i}`)));
    const count = vi.fn(async () => 151);
    const search = new SearchState(request, undefined, undefined, count);
    search.setQuery('plover');
    await vi.runAllTimersAsync();
    expect(search.getSnapshot()).toMatchObject({ count: 151, limit: 100 });
    search.loadMore();
    await vi.runAllTimersAsync();
    expect(request.mock.calls.map((c) => c[0].limit)).toEqual([100, 200]);
    expect(count).toHaveBeenCalledOnce();
    expect(search.getSnapshot()).toMatchObject({ count: 151, limit: 200 });
    expect(search.getSnapshot().hits).toHaveLength(151);
    search.setQuery('plover2');
    await vi.runAllTimersAsync();
    expect(request.mock.calls.at(-1)![0].limit).toBe(100);
  });

  it('sends a control that a typed filter of its kind overrides only without that filter', async () => {
    const request = vi.fn(async (_args: SearchArgs) => []);
    const parse = vi.fn(async (query: string) => ({
      terms: ['x'], phrases: [], excluded: [], errors: [],
      filters: query.includes('agent:') ? [{ key: 'agent', value: 'codex', label: 'Codex', text: 'agent:codex' }] : [],
    }));
    const search = new SearchState(request, undefined, parse);
    search.setControls({ ...NO_SEARCH_CONTROLS, agent: 'kimi', role: 'user' });
    search.setQuery('x agent:codex');
    await vi.runAllTimersAsync();
    expect(request.mock.calls.at(-1)![0]).toMatchObject({ query: 'x agent:codex', roles: ['user'] });
    expect(request.mock.calls.at(-1)![0].agents).toBeUndefined();
    search.setQuery('x');
    await vi.runAllTimersAsync();
    expect(request.mock.calls.at(-1)![0]).toMatchObject({ agents: ['kimi'], roles: ['user'] });
  });
});
