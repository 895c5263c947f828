// The scanner over the parser pool's workers: each source is done whole in a
// worker, and the page receives its outcome only.
import type { ParserPool } from '../parsers/pool';
import type { ScannerFactory } from './scanner';

export function createWorkerScanner(pool: () => ParserPool): ScannerFactory {
  return (settings) => ({
    // Each worker holds back its next source while its own sends are behind.
    room: () => Promise.resolve(),
    scan: (file) =>
      pool()
        .scanSource(file, settings.indexLater)
        // A worker that failed on the source sent nothing for it.
        .catch(() => ({ ok: false, summary: null, skippedLines: 0, messages: 0 })),
    drain: () => pool().drainWrites(),
  });
}
