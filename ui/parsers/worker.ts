// The parser worker: answers each parse request with one reply and holds
// nothing between requests.

import { parseSession } from './index';
import type { ParseReply, ParseRequest } from './pool';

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

interface WorkerScope {
  addEventListener(type: 'message', listener: (event: MessageEvent<ParseRequest>) => void): void;
  postMessage(message: ParseReply): void;
}

// Registers only inside a worker, so tests can import the handler.
const scope = globalThis as unknown as Partial<WorkerScope> & { document?: unknown };
if (typeof scope.postMessage === 'function' && typeof scope.addEventListener === 'function' && scope.document === undefined) {
  const worker = scope as WorkerScope;
  worker.addEventListener('message', (event) => worker.postMessage(answerParseRequest(event.data)));
}
