import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { emptyParseResult } from '../model/session';
import { parseSession } from './index';
import {
  POOL_DISPOSED,
  WORKER_FAILED,
  createParserPool,
  defaultPoolSize,
  type ParseReply,
  type ParseRequest,
  type ParseTask,
  type WorkerLike,
} from './pool';
import { answerParseRequest } from './worker';

const claudeText = readFileSync(new URL('./fixtures/claude-code/session.jsonl', import.meta.url), 'utf8');
const task = (n: number): ParseTask => ({ agent: 'claude-code', text: claudeText, filePath: `/s/${n}.jsonl` });

// Node has no Web Workers: this stands in for one at that boundary. It keeps
// the requests it receives and answers only when the test says so.
class FakeWorker implements WorkerLike {
  requests: ParseRequest[] = [];
  terminated = false;
  private onMessage: (event: { data: unknown }) => void = () => {};
  private onError: (event: { message?: unknown }) => void = () => {};

  postMessage(message: ParseRequest) {
    this.requests.push(structuredClone(message));
  }
  terminate() {
    this.terminated = true;
  }
  addEventListener(type: 'message' | 'error', listener: (event: never) => void) {
    if (type === 'message') this.onMessage = listener as (event: { data: unknown }) => void;
    else this.onError = listener as (event: { message?: unknown }) => void;
  }
  get last(): ParseRequest {
    return this.requests[this.requests.length - 1];
  }
  // Answers the newest request as the real worker module would.
  answer() {
    this.reply(answerParseRequest(this.last));
  }
  reply(reply: ParseReply) {
    this.onMessage({ data: structuredClone(reply) });
  }
  fail(message?: string) {
    this.onError(message === undefined ? {} : { message });
  }
}

function fakePool(size: number) {
  const workers: FakeWorker[] = [];
  const pool = createParserPool(size, () => {
    const worker = new FakeWorker();
    workers.push(worker);
    return worker;
  });
  return { pool, workers };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('defaultPoolSize', () => {
  it.each<[number | undefined, number]>([
    [8, 4],
    [16, 4],
    [5, 4],
    [3, 2],
    [2, 1],
    [1, 1],
    [0, 1],
    [undefined, 1],
  ])('%j logical processors give %j workers', (processors, expected) => {
    expect(defaultPoolSize(processors)).toBe(expected);
  });
});

describe('parser pool over workers', () => {
  it('sends four requests at once and hands each freed worker the oldest waiting job', async () => {
    const { pool, workers } = fakePool(4);
    const done: string[] = [];
    const jobs = Array.from({ length: 10 }, (_, i) =>
      pool.parse(task(i)).then((result) => done.push(result.session!.filePath)),
    );
    expect(workers.map((w) => w.requests.map((r) => r.id))).toEqual([[1], [2], [3], [4]]);
    expect(workers[0].last).toEqual({ id: 1, agent: 'claude-code', text: claudeText, filePath: '/s/0.jsonl' });

    workers[2].answer();
    expect(workers[2].last).toMatchObject({ id: 5, filePath: '/s/4.jsonl' });
    workers[0].answer();
    expect(workers[0].last).toMatchObject({ id: 6, filePath: '/s/5.jsonl' });
    // Jobs end in the order their parses finish.
    await settle();
    expect(done).toEqual(['/s/2.jsonl', '/s/0.jsonl']);

    // Drain: every worker answers its newest request until all jobs are done.
    const answered = new Set([1, 3]);
    for (let round = 0; round < 10; round++) {
      for (const worker of workers) {
        if (!answered.has(worker.last.id)) {
          answered.add(worker.last.id);
          worker.answer();
        }
      }
    }
    await Promise.all(jobs);
    expect(done).toHaveLength(10);
    expect(workers.flatMap((w) => w.requests.map((r) => r.id)).sort((a, b) => a - b)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
  });

  it('answers with the same result as the in-page parser, options passed along', async () => {
    const { pool, workers } = fakePool(1);
    const job = pool.parse({ ...task(1), options: { media: 'embedded' } });
    expect(workers[0].last.options).toEqual({ media: 'embedded' });
    workers[0].answer();
    expect(await job).toEqual(parseSession('claude-code', claudeText, '/s/1.jsonl', { media: 'embedded' }));
  });

  it('fails only the job whose parse failed, and the worker serves the next', async () => {
    const { pool, workers } = fakePool(1);
    const first = pool.parse(task(1));
    const second = pool.parse(task(2));
    workers[0].reply({ id: 1, error: 'boom in parser' });
    await expect(first).rejects.toThrow('boom in parser');
    expect(workers[0].last.id).toBe(2);
    workers[0].answer();
    expect((await second).session?.filePath).toBe('/s/2.jsonl');
  });

  it('fails a running job on an error event, with the event message or a fixed text', async () => {
    const { pool, workers } = fakePool(1);
    const jobs = [pool.parse(task(1)), pool.parse(task(2)), pool.parse(task(3))];
    workers[0].fail('script error');
    workers[0].fail();
    await expect(jobs[0]).rejects.toThrow('script error');
    await expect(jobs[1]).rejects.toThrow(WORKER_FAILED);
    // An error event while idle is ignored; the worker stays in the pool.
    workers[0].answer();
    await jobs[2];
    workers[0].fail('idle');
    const later = pool.parse(task(4));
    workers[0].answer();
    expect((await later).session?.filePath).toBe('/s/4.jsonl');
  });

  it('ignores replies that are stale, malformed or for no job; a missing result is the empty one', async () => {
    const { pool, workers } = fakePool(1);
    const first = pool.parse(task(1));
    workers[0].reply({ id: 1 });
    expect(await first).toEqual(emptyParseResult());
    const second = pool.parse(task(2));
    let settled = false;
    void second.then(() => (settled = true));
    workers[0].reply({ id: 1, result: parseSession('claude-code', claudeText, '/late') });
    workers[0].reply(null as unknown as ParseReply);
    await settle();
    expect(settled).toBe(false);
    workers[0].answer();
    expect((await second).session?.filePath).toBe('/s/2.jsonl');
    workers[0].reply({ id: 2, error: 'after the end' });
  });

  it('disposes: stops the workers, fails the waiting jobs, answers later calls with the empty result', async () => {
    const { pool, workers } = fakePool(1);
    const running = pool.parse(task(0));
    const queued = [pool.parse(task(1)), pool.parse(task(2)), pool.parse(task(3))];
    pool.dispose();
    expect(workers[0].terminated).toBe(true);
    for (const job of queued) await expect(job).rejects.toThrow(POOL_DISPOSED);
    await expect(running).rejects.toThrow(POOL_DISPOSED);
    expect(await pool.parse(task(4))).toEqual(emptyParseResult());
    expect(workers[0].requests).toHaveLength(1);
  });

  it('falls back to the in-page parser when a worker cannot start', async () => {
    const started: FakeWorker[] = [];
    const pool = createParserPool(3, () => {
      if (started.length === 2) throw new Error('no workers here');
      const worker = new FakeWorker();
      started.push(worker);
      return worker;
    });
    expect(started.every((w) => w.terminated)).toBe(true);
    expect(pool.size).toBe(0);
    expect((await pool.parse(task(1))).session?.filePath).toBe('/s/1.jsonl');
  });
});

describe('in-page parser', () => {
  it('is used without Web Workers and gives what parseSession gives, after parse returns', async () => {
    expect(typeof Worker).toBe('undefined');
    const pool = createParserPool(4);
    expect(pool.size).toBe(0);
    let returned = false;
    const job = pool.parse(task(1)).then((result) => {
      expect(returned).toBe(true);
      return result;
    });
    returned = true;
    expect(await job).toEqual(parseSession('claude-code', claudeText, '/s/1.jsonl', {}));
    expect(await pool.parse({ agent: 'nobody' as never, text: 'x', filePath: '/x' })).toEqual(emptyParseResult());
    pool.dispose();
    expect((await pool.parse(task(2))).session).not.toBeNull();
    await expect(pool.parse({ agent: 'codex', text: null as unknown as string, filePath: '/x' })).rejects.toThrow(TypeError);
  });

  it('is used for a size of 0 or less even when workers could start', () => {
    expect(createParserPool(0, () => new FakeWorker()).size).toBe(0);
    expect(createParserPool(-1, () => new FakeWorker()).size).toBe(0);
  });
});

describe('worker handler', () => {
  it('answers a request with its id and result, and a failure with its message', () => {
    const request: ParseRequest = { id: 7, agent: 'codex', text: '{"type":"message","role":"user","content":"hello there"}', filePath: '/c' };
    expect(answerParseRequest(request)).toEqual({ id: 7, result: parseSession('codex', request.text, '/c') });
    const broken = { id: 8, agent: 'codex', get text(): string { throw new Error('unreadable'); }, filePath: '/c' } as ParseRequest;
    expect(answerParseRequest(broken)).toEqual({ id: 8, error: 'unreadable' });
    // A failure without a message still fails its job instead of passing as the empty result.
    const silent = { id: 9, agent: 'codex', get text(): string { throw new Error(''); }, filePath: '/c' } as ParseRequest;
    expect(answerParseRequest(silent)).toEqual({ id: 9, error: 'Error' });
    const thrownText = { id: 10, agent: 'codex', get text(): string { throw ''; }, filePath: '/c' } as ParseRequest;
    expect(answerParseRequest(thrownText)).toEqual({ id: 10, error: 'parser worker failed' });
  });
});
