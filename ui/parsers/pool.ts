// A small pool of background workers that parse log sources off the page's
// thread. Each worker holds every parser and parses one source at a time;
// texts and results cross by copy. Without background workers the same
// interface parses on the page's thread. (A scan's sources are parsed in the
// core instead, see ui/scan/core.ts.)

import { emptyParseResult, type AgentId, type ParseOptions, type ParseResult } from '../model/session';
import { parseSession } from './index';

export interface ParseTask {
  agent: AgentId;
  text: string;
  filePath: string;
  options?: ParseOptions;
}

export interface ParseRequest {
  id: number;
  agent: AgentId;
  text: string;
  filePath: string;
  options?: ParseOptions;
}

export type WorkerRequest = ParseRequest;

export interface ParseReply {
  id: number;
  result?: ParseResult;
  error?: string;
}

export interface ParserPool {
  // Number of workers; 0 for the in-page parser.
  readonly size: number;
  parse(task: ParseTask): Promise<ParseResult>;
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
    dispose() {},
  };
}

// A job makes its request for the id it is given and takes the reply.
interface QueuedJob {
  request: (id: number) => WorkerRequest;
  settle: (reply: ParseReply) => void;
  reject: (error: Error) => void;
}

interface Slot {
  worker: WorkerLike;
  job: QueuedJob | null;
  requestId: number;
}

export function createParserPool(size: number = defaultPoolSize(), startWorker?: WorkerFactory): ParserPool {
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
      const job = queue.shift();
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

  try {
    for (let i = 0; i < size; i++) {
      const slot: Slot = { worker: start(), job: null, requestId: 0 };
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
    dispose() {
      if (disposed) return;
      disposed = true;
      for (const slot of slots) slot.worker.terminate();
      // Running jobs end with their workers; they fail like the queued ones
      // so that no caller waits forever.
      const pending = [...slots.flatMap((slot) => (slot.job ? [finish(slot)] : [])), ...queue.splice(0)];
      for (const job of pending) job.reject(new Error(POOL_DISPOSED));
    },
  };
}
