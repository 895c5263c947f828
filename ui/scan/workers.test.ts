// The scan's side of a parser worker, with the real parsers and a stand-in
// for the bridge, and the pool routing scan and drain requests to workers.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { CommandName } from '../bridge';
import { createParserPool, type ParseReply, type WorkerLike, type WorkerRequest } from '../parsers/pool';
import { createScanWorker } from '../parsers/worker';
import type { CacheWrite, LogFile } from '../sync/records';
import { deferred, type Deferred } from '../sync/testing/fakeCore';
import { BATCH_SIZE } from './constants';

const claudeText = readFileSync(new URL('../parsers/fixtures/claude-code/session.jsonl', import.meta.url), 'utf8');

async function settle(): Promise<void> {
  for (let i = 0; i < 1000; i++) await Promise.resolve();
}

// The bridge as a worker sees it: reads answer the fixture (or fail), and
// each cache send waits for the test.
function bridge() {
  const sends: { writes: CacheWrite[]; indexLater: unknown; done: Deferred<number> }[] = [];
  const call = <T>(command: CommandName, args: Record<string, unknown> = {}): Promise<T> => {
    if (command === 'read_log_file') {
      return String(args.path).includes('missing') ? Promise.reject('no such file') : Promise.resolve(claudeText as T);
    }
    if (command === 'cache_sessions') {
      const done = deferred<number>();
      sends.push({ writes: args.writes as CacheWrite[], indexLater: args.indexLater, done });
      return done.promise as Promise<T>;
    }
    return Promise.reject(`unexpected ${command}`);
  };
  return { sends, call };
}

const source = (n: number | string): LogFile => ({ agent: 'claude-code', path: `/h/${n}.jsonl`, stamp: `f:1700000000000:${n}` });

describe('a worker scanning sources', () => {
  it('answers only the outcome, keeps the write, and sends it in a batch with the index flag', async () => {
    const { sends, call } = bridge();
    const worker = createScanWorker(call);
    const reply = await worker.scan({ id: 1, kind: 'scan', file: source(1), indexLater: true });
    expect(reply.error).toBeUndefined();
    expect(reply.outcome).toMatchObject({ ok: true });
    expect(reply.outcome!.summary).toMatchObject({ sourceKey: '/h/1.jsonl', agent: 'claude-code' });
    expect(reply.outcome!.messages).toBeGreaterThan(0);
    expect(Object.keys(reply)).not.toContain('result');
    expect(sends).toHaveLength(0);

    const drained = worker.drain(2);
    await settle();
    expect(sends.map((s) => [s.writes.map((w) => w.sourceKey), s.indexLater])).toEqual([[['/h/1.jsonl'], true]]);
    expect(sends[0].writes[0].messages).toHaveLength(reply.outcome!.messages);
    expect(sends[0].writes[0].skippedLines).toBe(reply.outcome!.skippedLines);
    sends[0].done.resolve(1);
    expect(await drained).toEqual({ id: 2 });
  });

  it('an unreadable source is not ok and sends nothing', async () => {
    const { sends, call } = bridge();
    const worker = createScanWorker(call);
    const reply = await worker.scan({ id: 1, kind: 'scan', file: source('missing'), indexLater: false });
    expect(reply.outcome).toEqual({ ok: false, summary: null, skippedLines: 0, messages: 0 });
    await worker.drain(2);
    expect(sends).toHaveLength(0);
  });

  it('holds its next answer while two of its batches wait for the cache', async () => {
    const { sends, call } = bridge();
    const worker = createScanWorker(call);
    let answered = 0;
    const scanned: Promise<ParseReply>[] = [];
    for (let n = 0; n < 2 * BATCH_SIZE + 1; n++) {
      scanned.push(worker.scan({ id: n + 1, kind: 'scan', file: source(n), indexLater: false }).then((r) => (answered++, r)));
      await settle();
    }
    // The 50th write closed the second batch: its answer waits for the first send.
    expect(answered).toBe(2 * BATCH_SIZE - 1);
    expect(sends).toHaveLength(1);
    sends[0].done.resolve(25);
    await settle();
    expect(answered).toBe(2 * BATCH_SIZE + 1);
    expect(sends).toHaveLength(2);
    sends[1].done.resolve(25);
    const drained = worker.drain(99);
    await settle();
    sends[2].done.resolve(1);
    await drained;
    expect(sends.flatMap((s) => s.writes).map((w) => w.sourceKey)).toEqual(
      Array.from({ length: 2 * BATCH_SIZE + 1 }, (_, n) => `/h/${n}.jsonl`),
    );
    await Promise.all(scanned);
  });
});

class RecordingWorker implements WorkerLike {
  requests: WorkerRequest[] = [];
  private onMessage: (event: { data: unknown }) => void = () => {};
  postMessage(message: WorkerRequest) {
    this.requests.push(message);
  }
  terminate() {}
  addEventListener(type: 'message' | 'error', listener: (event: never) => void) {
    if (type === 'message') this.onMessage = listener as (event: { data: unknown }) => void;
  }
  reply(reply: ParseReply) {
    this.onMessage({ data: reply });
  }
}

// A worker reads everything a source needs through its own bridge: the log,
// the file some agents keep beside it, and it keeps each message's time and
// token usage in the cache write.
describe('what a worker writes of a source', () => {
  const fixture = (name: string) => readFileSync(new URL(`../parsers/fixtures/${name}`, import.meta.url), 'utf8');
  const kimiLog = '/h/.kimi/sessions/3f2a/9b1c/wire.jsonl';
  const files: Record<string, string> = {
    [kimiLog]: fixture('kimi/older-wire.jsonl'),
    '/h/.kimi/sessions/3f2a/9b1c/state.json': '{"title":"Flaky test triage","isCustomTitle":true,"workDir":"/home/kai/api"}',
    '/h/.claude/projects/p/u1.jsonl': fixture('claude-code/usage.jsonl'),
  };

  async function scanned(file: LogFile) {
    const reads: string[] = [];
    const sent: CacheWrite[] = [];
    const call = <T>(command: CommandName, args: Record<string, unknown> = {}): Promise<T> => {
      if (command === 'read_log_file') {
        const path = String(args.path);
        reads.push(path);
        return path in files ? Promise.resolve(files[path] as T) : Promise.reject('No such file or directory');
      }
      if (command === 'cache_sessions') {
        sent.push(...(args.writes as CacheWrite[]));
        return Promise.resolve(1 as T);
      }
      return Promise.reject(`unexpected ${command}`);
    };
    const worker = createScanWorker(call);
    const reply = await worker.scan({ id: 1, kind: 'scan', file, indexLater: false });
    await worker.drain(2);
    return { reply, reads, write: sent[0] };
  }

  it('takes the title and folder from the file beside the log', async () => {
    const { reply, reads, write } = await scanned({ agent: 'kimi', path: kimiLog, stamp: 'f:1:1' });
    expect(reads).toEqual([kimiLog, '/h/.kimi/sessions/3f2a/9b1c/state.json']);
    expect(reply.outcome!.summary).toMatchObject({ title: 'Flaky test triage', cwd: '/home/kai/api', project: 'api' });
    expect(write.session).toMatchObject({ title: 'Flaky test triage', cwd: '/home/kai/api' });
  });

  it("keeps each message's time and stated usage in the write", async () => {
    const { write } = await scanned({ agent: 'claude-code', path: '/h/.claude/projects/p/u1.jsonl', stamp: 'f:1:2' });
    expect(write.messages.length).toBeGreaterThan(1);
    expect(write.messages[0].at).toBe(Date.parse('2025-06-02T09:00:00.000Z'));
    expect(write.messages[0].usage).toBeUndefined();
    expect(write.messages.find((m) => m.usage)?.usage).toMatchObject({ model: 'claude-opus-5', inputTokens: 12, outputTokens: 40 });
  });
});

describe('the pool and scan requests', () => {
  it('spreads sources over free workers and drains every worker, busy ones after their job', async () => {
    const workers: RecordingWorker[] = [];
    const pool = createParserPool(2, () => {
      const worker = new RecordingWorker();
      workers.push(worker);
      return worker;
    });
    const first = pool.scanSource(source(1), true);
    const second = pool.scanSource(source(2), true);
    expect(workers.map((w) => w.requests.map((r) => r.kind))).toEqual([['scan'], ['scan']]);
    const outcome = { ok: true, summary: null, skippedLines: 0, messages: 0 };
    workers[0].reply({ id: workers[0].requests[0].id, outcome });
    await expect(first).resolves.toEqual(outcome);

    let drained = false;
    const drain = pool.drainWrites().then(() => (drained = true));
    // The idle worker gets its drain now; the busy one once its source is done.
    expect(workers.map((w) => w.requests.map((r) => r.kind))).toEqual([['scan', 'drain'], ['scan']]);
    workers[1].reply({ id: workers[1].requests[0].id, error: 'parser exploded' });
    await expect(second).rejects.toThrow('parser exploded');
    expect(workers[1].requests.map((r) => r.kind)).toEqual(['scan', 'drain']);
    for (const worker of workers) worker.reply({ id: worker.requests[1].id });
    await drain;
    expect(drained).toBe(true);
    pool.dispose();
  });
});

describe('recycling a worker', () => {
  it('drains a worker past its share of bytes and gives its next job to a fresh one', async () => {
    const started: RecordingWorker[] = [];
    const terminated: RecordingWorker[] = [];
    const pool = createParserPool(
      1,
      () => {
        const worker = new RecordingWorker();
        worker.terminate = () => void terminated.push(worker);
        started.push(worker);
        return worker;
      },
      1000,
    );
    const outcome = { ok: true, summary: null, skippedLines: 0, messages: 0 };
    const big = pool.scanSource({ agent: 'codex', path: '/h/big.jsonl', stamp: 'f:1:1500' }, false);
    const next = pool.scanSource({ agent: 'codex', path: '/h/next.jsonl', stamp: 'f:1:10' }, false);
    started[0].reply({ id: started[0].requests[0].id, outcome });
    await expect(big).resolves.toEqual(outcome);
    // Its writes go out before it is replaced; the next source waits for that.
    expect(started[0].requests.map((r) => r.kind)).toEqual(['scan', 'drain']);
    expect(started).toHaveLength(1);
    started[0].reply({ id: started[0].requests[1].id });
    expect(terminated).toEqual([started[0]]);
    expect(started[1].requests.map((r) => [r.kind, r.kind === 'scan' ? r.file.path : null])).toEqual([['scan', '/h/next.jsonl']]);
    // A late message of the old worker is not taken for the new one's answer.
    started[0].reply({ id: started[1].requests[0].id, outcome: { ...outcome, messages: 99 } });
    started[1].reply({ id: started[1].requests[0].id, outcome });
    await expect(next).resolves.toEqual(outcome);
    pool.dispose();
  });
});
