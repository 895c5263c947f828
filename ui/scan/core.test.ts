// The scanner over the core: how sources are grouped into `index_sources`
// calls, how many calls run at once, and what each source learns.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { LogFile } from '../state/records';
import { createCoreScanner, defaultGroupsInFlight, memoryWeight, type CoreScanOptions } from './core';
import type { SourceOutcome } from './scanner';
import { fakeInvoke } from '../testing/fakeInvoke';
import { settle } from '../testing/settle';

interface Call {
  args: { sources: { path: string; agent: string; stamp: string }[]; indexLater?: boolean };
  answer: (value: unknown) => void;
  refuse: (error: unknown) => void;
}

const OPTIONS: CoreScanOptions = { groupSources: 3, groupBytes: 1000, groupsInFlight: 2, formingMs: 20 };
const file = (name: string, bytes = 10): LogFile => ({ agent: 'codex', path: `/h/${name}.jsonl`, stamp: `f:1:${bytes}` });
const ok = (messages: number): SourceOutcome => ({ ok: true, summary: null, skippedLines: 0, messages });
const FAILED: SourceOutcome = { ok: false, summary: null, skippedLines: 0, messages: 0 };

let calls: Call[];
const invoke = fakeInvoke({
  index_sources: (args) =>
    new Promise((resolve, reject) => {
      calls.push({ args, answer: (value) => resolve(value as unknown[]), refuse: reject });
    }),
});

beforeEach(() => {
  vi.useFakeTimers();
  calls = [];
});
afterEach(() => vi.useRealTimers());

describe('the scanner over the core', () => {
  it('groups sources by count and by bytes, and sends a group that is not full after a moment', async () => {
    const scanner = createCoreScanner(invoke, OPTIONS)({ indexLater: true });
    expect(scanner.lanes).toBe(9);
    for (const name of ['a', 'b', 'c', 'd']) void scanner.scan(file(name));
    void scanner.scan(file('big', 2000));
    void scanner.scan(file('e'));
    await settle(50);
    expect(calls.map((call) => call.args.sources.map((s) => s.path.slice(3, -6)))).toEqual([
      ['a', 'b', 'c'],
      ['d', 'big'],
    ]);
    expect(calls[0].args).toEqual({
      sources: [file('a'), file('b'), file('c')].map(({ path, agent, stamp }) => ({ path, agent, stamp })),
      indexLater: true,
    });
    vi.advanceTimersByTime(OPTIONS.formingMs);
    await settle(50);
    // Two groups are in flight already: the third waits for one of them.
    expect(calls).toHaveLength(2);
    calls[0].answer([ok(1), ok(2), ok(3)]);
    await settle(50);
    expect(calls.map((call) => call.args.sources.length)).toEqual([3, 2, 1]);
    const plain = createCoreScanner(invoke, OPTIONS)({ indexLater: false });
    void plain.scan(file('f'));
    vi.advanceTimersByTime(OPTIONS.formingMs);
    await settle(50);
    expect(calls[3].args).toEqual({ sources: [{ path: '/h/f.jsonl', agent: 'codex', stamp: 'f:1:10' }] });
  });

  it('sends the group that is forming at once when told no source follows', async () => {
    const scanner = createCoreScanner(invoke, OPTIONS)({ indexLater: false });
    void scanner.scan(file('a'));
    scanner.flush();
    await settle(50);
    expect(calls.map((call) => call.args.sources.length)).toEqual([1]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('holds the lanes back while a formed group waits, and drains only when every call is answered', async () => {
    const scanner = createCoreScanner(invoke, { ...OPTIONS, groupSources: 1 })({ indexLater: false });
    for (const name of ['a', 'b', 'c']) void scanner.scan(file(name));
    await settle(50);
    expect(calls).toHaveLength(2);
    let room = false;
    void scanner.room().then(() => (room = true));
    let drained = false;
    void scanner.drain().then(() => (drained = true));
    await settle(50);
    expect(room).toBe(false);
    calls[0].answer([ok(1)]);
    await settle(50);
    expect(room).toBe(true);
    expect(calls).toHaveLength(3);
    calls[1].answer([ok(1)]);
    await settle(50);
    expect(drained).toBe(false);
    calls[2].answer([ok(1)]);
    await settle(50);
    expect(drained).toBe(true);
  });

  it("answers each source its own outcome, with the core's reason unchanged or the group's reason", async () => {
    const failed = (name: string, stage: string, error: string): SourceOutcome => ({
      ...FAILED,
      failure: { path: `/h/${name}.jsonl`, stage: stage as 'read', error },
    });
    const full = 'the disk is full (database or disk is full)';
    const oversize = 'file over 50 MB, skipped: /h/a.jsonl';
    const noUtf8 = 'cannot read /h/b.jsonl: stream did not contain valid UTF-8';
    const core = (stage: string, error: string) => ({ ...FAILED, path: '/elsewhere', stage, error });
    const noReason = 'the core gave no reason';
    const cases: { answer: (call: Call) => void; outcomes: SourceOutcome[] }[] = [
      {
        answer: (call) => call.answer([core('read', oversize), core('read', noUtf8), core('store', full)]),
        // The path is the one asked for, whatever the core says.
        outcomes: [failed('a', 'read', oversize), failed('b', 'read', noUtf8), failed('c', 'store', full)],
      },
      {
        answer: (call) => call.answer([ok(4), core('parse', 'SyntaxError: Unexpected token'), ok(6)]),
        outcomes: [ok(4), failed('b', 'parse', 'SyntaxError: Unexpected token'), ok(6)],
      },
      // The command failed as a whole: nothing is known to be stored, and
      // every source of the group has the command's reason.
      {
        answer: (call) => call.refuse(new Error('cache task failed: the parse script failed to load')),
        outcomes: ['a', 'b', 'c'].map((name) => failed(name, 'scan', 'cache task failed: the parse script failed to load')),
      },
      { answer: (call) => call.refuse('cache task failed: no memory'), outcomes: ['a', 'b', 'c'].map((name) => failed(name, 'scan', 'cache task failed: no memory')) },
      {
        answer: (call) => call.answer({ not: 'a list' }),
        outcomes: ['a', 'b', 'c'].map((name) => failed(name, 'scan', 'the core answered no outcome')),
      },
      {
        answer: (call) => call.answer([ok(1), { ok: 'yes', stage: 'elsewhere', error: 7 }, { ok: false, stage: 'read', error: '' }]),
        outcomes: [ok(1), failed('b', 'scan', noReason), failed('c', 'read', noReason)],
      },
      {
        answer: (call) => call.answer([{ ok: true, summary: null, skippedLines: 'many', messages: null }, null, 7]),
        outcomes: [ok(0), failed('b', 'scan', 'the core answered no outcome'), failed('c', 'scan', 'the core answered no outcome')],
      },
    ];
    for (const { answer, outcomes } of cases) {
      calls = [];
      const scanner = createCoreScanner(invoke, OPTIONS)({ indexLater: false });
      const got = Promise.all(['a', 'b', 'c'].map((name) => scanner.scan(file(name))));
      await settle(50);
      answer(calls[0]);
      expect(await got).toEqual(outcomes);
    }
  });

  it.each([
    { path: '/h/a.jsonl', stamp: 'f:1:1000', weight: 1000 },
    { path: '/h/s.v2.jsonl.zstd', stamp: 'f:1:1000', weight: 8000 },
    { path: '/h/opencode.db#ses_1', stamp: 'v:5:2', weight: 256 * 1024 },
  ])('weighs $path as $weight bytes in a group', ({ path, stamp, weight }) => {
    expect(memoryWeight({ agent: 'codex', path, stamp })).toBe(weight);
  });

  it('leaves two of the core worker threads to the window', () => {
    expect([1, 2, 3, 4, 6, 8, 16, undefined].map((n) => defaultGroupsInFlight(n))).toEqual([1, 1, 1, 2, 4, 4, 4, 1]);
  });
});
