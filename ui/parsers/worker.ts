// The parser worker: answers each request with one reply. A parse request
// holds nothing between requests; a scan request reads, parses and makes the
// cache write of one source here, next to the bridge, and keeps the write in
// this worker's batcher until it goes out (a drain request sends the rest).

import { invoke } from '../bridge';
import { createWriteBatcher, type WriteBatcher } from '../scan/batcher';
import { BATCH_CHARS, BATCH_SIZE, FLUSH_PERIOD_MS, MAX_QUEUED_BATCHES_PER_WORKER } from '../scan/constants';
import { runSourceJob } from '../scan/sourceJob';
import type { CacheWrite } from '../sync/records';
import { parseSession } from './index';
import { withSidecars } from './sidecars';
import type { ParseReply, ParseRequest, ScanSourceRequest, WorkerRequest } from './pool';

function failureText(error: unknown): string {
  // An error without a message still has to fail its job, never pass as an
  // empty result.
  const text = error instanceof Error ? error.message || String(error) : String(error);
  return text.length > 0 ? text : 'parser worker failed';
}

export function answerParseRequest(request: ParseRequest): ParseReply {
  try {
    return { id: request.id, result: parseSession(request.agent, request.text, request.filePath, request.options ?? {}) };
  } catch (error) {
    return { id: request.id, error: failureText(error) };
  }
}

type Invoke = <T>(command: Parameters<typeof invoke>[0], args?: Record<string, unknown>) => Promise<T>;

// The scan side of one worker: its batcher lives from the first scan request
// to the next drain.
export function createScanWorker(call: Invoke = invoke) {
  let batcher: WriteBatcher | null = null;
  let batcherIndexLater = false;

  const batcherFor = (indexLater: boolean): WriteBatcher => {
    if (batcher && batcherIndexLater === indexLater) return batcher;
    batcher?.flush();
    batcherIndexLater = indexLater;
    batcher = createWriteBatcher({
      send: (writes: CacheWrite[]) => call('cache_sessions', indexLater ? { writes, indexLater: true } : { writes }),
      maxWrites: BATCH_SIZE,
      maxChars: BATCH_CHARS,
      periodMs: FLUSH_PERIOD_MS,
      maxQueued: MAX_QUEUED_BATCHES_PER_WORKER,
    });
    return batcher;
  };

  return {
    async scan(request: ScanSourceRequest): Promise<ParseReply> {
      try {
        const writes = batcherFor(request.indexLater);
        const outcome = await runSourceJob(
          { file: request.file },
          {
            invoke: call,
            // The file beside a log is read here too, through the worker's bridge.
            parse: withSidecars(
              (path) => call<string>('read_log_file', { path }),
              async (task) => parseSession(task.agent, task.text, task.filePath, task.options ?? {}),
            ),
            batcher: writes,
            yieldOnLongSessions: false,
          },
        );
        // The next source waits while this worker's sends are behind.
        await writes.room();
        return { id: request.id, outcome };
      } catch (error) {
        return { id: request.id, error: failureText(error) };
      }
    },
    async drain(id: number): Promise<ParseReply> {
      const current = batcher;
      batcher = null;
      await current?.drain();
      return { id };
    },
  };
}

export async function answerRequest(request: WorkerRequest, scanner = createScanWorker()): Promise<ParseReply> {
  if (request.kind === 'scan') return scanner.scan(request);
  if (request.kind === 'drain') return scanner.drain(request.id);
  return answerParseRequest(request);
}

interface WorkerScope {
  addEventListener(type: 'message', listener: (event: MessageEvent<WorkerRequest>) => void): void;
  postMessage(message: ParseReply): void;
}

// Registers only inside a worker, so tests can import the handler.
const scope = globalThis as unknown as Partial<WorkerScope> & { document?: unknown };
if (typeof scope.postMessage === 'function' && typeof scope.addEventListener === 'function' && scope.document === undefined) {
  const worker = scope as WorkerScope;
  const scanner = createScanWorker();
  worker.addEventListener('message', (event) => {
    void answerRequest(event.data, scanner).then((reply) => worker.postMessage(reply));
  });
}
