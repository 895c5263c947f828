// Gathers cache writes into batches and sends them with `cache_sessions`, one
// send at a time in the order the batches were formed. A batch goes out when
// it holds `maxWrites` writes or `maxChars` characters of search text, or
// when the period's timer finds writes waiting. Formed batches that wait for
// their send are bounded: past `maxQueued`, `room()` waits for the oldest.
import type { CacheWrite } from '../state/records';

export interface BatcherOptions {
  send: (writes: CacheWrite[]) => Promise<unknown>;
  maxWrites: number;
  // Search text characters that make a batch full however few writes it has,
  // so a few long sessions do not pile up in one request.
  maxChars: number;
  periodMs: number;
  maxQueued: number;
}

export interface WriteBatcher {
  add(write: CacheWrite): void;
  // Resolves when fewer than `maxQueued` formed batches wait.
  room(): Promise<void>;
  flush(): void;
  // Sends what is pending, waits for every send and stops the timer.
  drain(): Promise<void>;
}

export function writeChars(write: CacheWrite): number {
  let chars = write.session ? write.session.title.length : 0;
  for (const message of write.messages) chars += message.text.length;
  return chars;
}

export function createWriteBatcher(options: BatcherOptions): WriteBatcher {
  let pending: CacheWrite[] = [];
  let pendingChars = 0;
  let sends: Promise<void> = Promise.resolve();
  const queued: Promise<void>[] = [];
  let timer: ReturnType<typeof setInterval> | undefined;

  const stopTimer = () => {
    if (timer !== undefined) clearInterval(timer);
    timer = undefined;
  };

  const flush = () => {
    if (pending.length === 0) return;
    const batch = pending;
    pending = [];
    pendingChars = 0;
    sends = sends.then(() =>
      options.send(batch).then(
        () => undefined,
        // What the cache did not store is out of date at the next scan.
        () => undefined,
      ),
    );
    const sent = sends.then(() => {
      queued.splice(queued.indexOf(sent), 1);
    });
    queued.push(sent);
  };

  return {
    add(write) {
      pending.push(write);
      pendingChars += writeChars(write);
      timer ??= setInterval(flush, options.periodMs);
      if (pending.length >= options.maxWrites || pendingChars >= options.maxChars) flush();
    },
    async room() {
      while (queued.length >= options.maxQueued) await queued[0];
    },
    flush,
    async drain() {
      try {
        flush();
        await sends;
      } finally {
        stopTimer();
      }
    },
  };
}
