import { describe, expect, it } from 'vitest';
import { createByteBudget, memoryWeight } from './budget';
import { settle } from '../testing/settle';

describe('the budget of bytes in flight', () => {
  it('lets small sources share it, runs one larger than the budget alone, and grants in request order', async () => {
    const budget = createByteBudget(100);
    const granted: string[] = [];
    const ask = (name: string, bytes: number) => budget.acquire(bytes).then(() => granted.push(name));
    void ask('a', 40);
    void ask('b', 40);
    void ask('huge', 500);
    void ask('c', 10); // fits beside a and b, but waits behind the huge one
    await settle(100);
    expect(granted).toEqual(['a', 'b']);
    budget.release(40);
    await settle(100);
    expect(granted).toEqual(['a', 'b']);
    budget.release(40);
    await settle(100);
    expect(granted).toEqual(['a', 'b', 'huge']);
    budget.release(500);
    await settle(100);
    expect(granted).toEqual(['a', 'b', 'huge', 'c']);
  });

  it.each([
    { path: '/h/a.jsonl', stamp: 'f:1:1000', weight: 1000 },
    { path: '/h/s.v2.jsonl.zstd', stamp: 'f:1:1000', weight: 8000 },
    { path: '/h/opencode.db#ses_1', stamp: 'v:5:2', weight: 256 * 1024 },
  ])('weighs $path as $weight bytes', ({ path, stamp, weight }) => {
    expect(memoryWeight({ agent: 'codex', path, stamp })).toBe(weight);
  });
});
