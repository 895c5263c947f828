// A bound on the bytes of sources in flight at once. Memory during a scan is
// the sources being read, parsed and written times the lanes; four large logs
// at once would hold four times the largest, so a source that does not fit
// beside the others waits until they end (and one larger than the whole
// budget runs alone). Grants go in request order, so a large source is not
// starved by small ones behind it.
import type { LogFile } from '../state/records';
import { sourceWeight } from './progress';

// Compressed logs unpack to several times their size on disk.
const COMPRESSED_FACTOR = 8;
// Database sessions carry no size; they are documents of modest size.
const DATABASE_SOURCE_BYTES = 256 * 1024;

export function memoryWeight(file: LogFile): number {
  const size = sourceWeight(file);
  if (size === null) return DATABASE_SOURCE_BYTES;
  return file.path.endsWith('.zstd') ? size * COMPRESSED_FACTOR : size;
}

export interface ByteBudget {
  acquire(bytes: number): Promise<void>;
  release(bytes: number): void;
}

export function createByteBudget(limit: number): ByteBudget {
  let used = 0;
  let holders = 0;
  const waiting: { bytes: number; grant: () => void }[] = [];
  const fits = (bytes: number) => holders === 0 || used + bytes <= limit;
  const grantWaiting = () => {
    while (waiting.length > 0 && fits(waiting[0].bytes)) {
      const next = waiting.shift()!;
      used += next.bytes;
      holders += 1;
      next.grant();
    }
  };
  return {
    acquire(bytes) {
      if (waiting.length === 0 && fits(bytes)) {
        used += bytes;
        holders += 1;
        return Promise.resolve();
      }
      return new Promise((grant) => waiting.push({ bytes, grant }));
    },
    release(bytes) {
      used -= bytes;
      holders -= 1;
      grantWaiting();
    },
  };
}
