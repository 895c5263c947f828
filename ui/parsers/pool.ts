// A small pool of background workers that parse log sources off the page's
// thread. Each worker holds every parser and parses one source at a time;
// texts and results cross by copy. Without background workers the same
// interface parses on the page's thread. A scan hands the workers whole
// sources instead (read, parse and cache write in the worker, which reaches
// the bridge itself), and only their outcomes come back.

import { emptyParseResult, type AgentId, type ParseOptions, type ParseResult } from '../model/session';
import { memoryWeight } from '../scan/budget';
import type { SourceOutcome } from '../scan/sourceJob';
import type { LogFile } from '../sync/records';
import { exposeParsersToAutomation } from './automation';
import { parseSession } from './index';

export interface ParseTask {
  agent: AgentId;
  text: string;
  filePath: string;
  options?: ParseOptions;
}

export interface ParseRequest {
  id: number;
  kind?: 'parse';
  agent: AgentId;
  text: string;
  filePath: string;
  options?: ParseOptions;
}

// Read, parse and queue the cache write of one source of a scan.
export interface ScanSourceRequest {
  id: number;
  kind: 'scan';
  file: LogFile;
  indexLater: boolean;
}

// Send every queued cache write and answer once all are stored.
export interface DrainRequest {
  id: number;
  kind: 'drain';
}

export type WorkerRequest = ParseRequest | ScanSourceRequest | DrainRequest;

export interface ParseReply {
  id: number;
  result?: ParseResult;
  outcome?: SourceOutcome;
  error?: string;
}

export interface ParserPool {
  // Number of workers; 0 for the in-page parser.
  readonly size: number;
  parse(task: ParseTask): Promise<ParseResult>;
  // A scan's source, done in a worker; the in-page parser has none to offer.
  scanSource(file: LogFile, indexLater: boolean): Promise<SourceOutcome>;
  // Resolves when every worker has sent and stored its queued cache writes.
  drainWrites(): Promise<void>;
  dispose(): void;
}

// What the pool needs of a worker; the browser's Worker fits it.
export interface WorkerLike {
  postMessage(message: WorkerRequest): void;
  terminate(): void;
  addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
  addEventListener(type: 'error', listener: (event: { message?: unknown; preventDefault?: () => void }) => void): void;
}

export type WorkerFactory = () => WorkerLike;

export const POOL_DISPOSED = 'parser pool disposed';
export const NO_WORKERS = 'no parser workers';
export const WORKER_FAILED = 'parser worker failed';
const MAX_WORKERS = 4;

// One processor is left to the page; at most four workers, at least one.
export function defaultPoolSize(
  logicalProcessors: number | undefined = typeof navigator !== 'undefined' ? navigator.hardwareConcurrency : undefined,
): number {
  const reported = typeof logicalProcessors === 'number' && logicalProcessors > 0 ? logicalProcessors : 2;
  return Math.max(1, Math.min(MAX_WORKERS, reported - 1));
}

// Vite emits the worker module as a file of its own (the page's policy
// blocks workers made from blob: URLs).
function startParserWorker(): WorkerLike {
  return new Worker(new URL('./worker.ts', import.meta.url), { type: 'module' });
}

function toError(value: unknown): Error {
  return value instanceof Error ? value : new Error(String(value));
}

// Parses at once on the page's thread; the promise hands the result (or the
// failure) over after the caller has returned.
export function createInPageParser(): ParserPool {
  return {
    size: 0,
    parse(task) {
      try {
        return Promise.resolve(parseSession(task.agent, task.text, task.filePath, task.options ?? {}));
      } catch (error) {
        return Promise.reject(toError(error));
      }
    },
    scanSource: () => Promise.reject(new Error(NO_WORKERS)),
    drainWrites: () => Promise.resolve(),
    dispose() {},
  };
}

// A job makes its request for the id it is given and takes the reply.
interface QueuedJob {
  // The drain that precedes replacing the worker.
  recycles?: boolean;
  request: (id: number) => WorkerRequest;
  settle: (reply: ParseReply) => void;
  reject: (error: Error) => void;
}

interface Slot {
  worker: WorkerLike;
  job: QueuedJob | null;
  requestId: number;
  // Jobs for this worker alone, taken before the shared queue.
  own: QueuedJob[];
  // Bytes of sources this worker has scanned since it started.
  scannedBytes: number;
}

// A worker's heap keeps the garbage of the large texts it read long after
// they are done with; a worker that has scanned this much is drained and
// replaced by a fresh one, which frees all of it at once.
export const WORKER_RECYCLE_BYTES = 64 * 1024 * 1024;

export function createParserPool(
  size: number = defaultPoolSize(),
  startWorker?: WorkerFactory,
  recycleBytes: number = WORKER_RECYCLE_BYTES,
): ParserPool {
  if (size <= 0) return createInPageParser();
  if (!startWorker && typeof Worker === 'undefined') return createInPageParser();
  const start = startWorker ?? startParserWorker;

  const slots: Slot[] = [];
  const queue: QueuedJob[] = [];
  let nextRequestId = 1;
  let disposed = false;

  const dispatch = () => {
    if (disposed) return;
    for (const slot of slots) {
      if (slot.job) continue;
      const job = slot.own.shift() ?? queue.shift();
      if (!job) continue;
      slot.job = job;
      slot.requestId = nextRequestId++;
      try {
        slot.worker.postMessage(job.request(slot.requestId));
      } catch (error) {
        // The request could not be copied to the worker: only this job fails.
        slot.job = null;
        job.reject(toError(error));
      }
    }
  };

  const finish = (slot: Slot): QueuedJob => {
    const job = slot.job!;
    slot.job = null;
    return job;
  };

  const onReply = (slot: Slot, data: unknown) => {
    if (!slot.job || typeof data !== 'object' || data === null) return;
    const reply = data as ParseReply;
    // A late reply of an earlier job must not complete the current one.
    if (reply.id !== slot.requestId) return;
    const job = finish(slot);
    if (typeof reply.error === 'string' && reply.error.length > 0) job.reject(new Error(reply.error));
    else job.settle(reply);
    dispatch();
  };

  const onError = (slot: Slot, event: { message?: unknown; preventDefault?: () => void }) => {
    if (!slot.job) return;
    event.preventDefault?.();
    const message = typeof event.message === 'string' && event.message.length > 0 ? event.message : WORKER_FAILED;
    finish(slot).reject(new Error(message));
    dispatch();
  };

  const attach = (slot: Slot) => {
    const worker = slot.worker;
    // Events of a worker that was replaced are not this slot's any more.
    worker.addEventListener('message', (event) => slot.worker === worker && onReply(slot, event.data));
    worker.addEventListener('error', (event) => slot.worker === worker && onError(slot, event));
  };

  // After a scan job: a worker past its share is drained (its writes sent)
  // and replaced, before it takes another job.
  const recycleIfDue = (slot: Slot, bytes: number) => {
    slot.scannedBytes += bytes;
    if (slot.scannedBytes < recycleBytes || slot.own.some((job) => job.recycles)) return;
    slot.own.unshift({
      recycles: true,
      request: (id) => ({ id, kind: 'drain' }),
      settle: () => {
        if (disposed) return;
        try {
          const fresh = start();
          slot.worker.terminate();
          slot.worker = fresh;
          slot.scannedBytes = 0;
          attach(slot);
        } catch {
          // Keep the old worker when a new one cannot start.
        }
      },
      reject: () => undefined,
    });
  };

  try {
    for (let i = 0; i < size; i++) {
      const slot: Slot = { worker: start(), job: null, requestId: 0, own: [], scannedBytes: 0 };
      slots.push(slot);
      attach(slot);
    }
  } catch {
    for (const slot of slots) slot.worker.terminate();
    return createInPageParser();
  }

  const parseRequest = (task: ParseTask) => (id: number): ParseRequest => {
    const request: ParseRequest = { id, agent: task.agent, text: task.text, filePath: task.filePath };
    if (task.options !== undefined) request.options = task.options;
    return request;
  };

  return {
    size,
    parse(task) {
      if (disposed) return Promise.resolve(emptyParseResult());
      return new Promise<ParseResult>((resolve, reject) => {
        queue.push({ request: parseRequest(task), settle: (reply) => resolve(reply.result ?? emptyParseResult()), reject });
        dispatch();
      });
    },
    scanSource(file, indexLater) {
      if (disposed) return Promise.reject(new Error(POOL_DISPOSED));
      return new Promise<SourceOutcome>((resolve, reject) => {
        let slotOf: Slot | undefined;
        queue.push({
          request: (id) => {
            slotOf = slots.find((slot) => slot.requestId === id);
            return { id, kind: 'scan', file, indexLater };
          },
          settle: (reply) => {
            if (slotOf) recycleIfDue(slotOf, memoryWeight(file));
            if (reply.outcome) resolve(reply.outcome);
            else reject(new Error(WORKER_FAILED));
          },
          reject,
        });
        dispatch();
      });
    },
    async drainWrites() {
      if (disposed) return;
      const drained = slots.map(
        (slot) =>
          new Promise<void>((resolve, reject) => {
            slot.own.push({ request: (id) => ({ id, kind: 'drain' }), settle: () => resolve(), reject });
          }),
      );
      dispatch();
      await Promise.all(drained);
    },
    dispose() {
      if (disposed) return;
      disposed = true;
      for (const slot of slots) slot.worker.terminate();
      // Running jobs end with their workers; they fail like the queued ones
      // so that no caller waits forever.
      const pending = [
        ...slots.flatMap((slot) => [...(slot.job ? [finish(slot)] : []), ...slot.own.splice(0)]),
        ...queue.splice(0),
      ];
      for (const job of pending) job.reject(new Error(POOL_DISPOSED));
    },
  };
}

// Every page that parses makes its pool here, so the end-to-end tests find
// the pool wherever the page has got to.
exposeParsersToAutomation();
