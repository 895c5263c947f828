// The scan's fixed numbers.
export const SCAN_LANES = 4;
export const BATCH_SIZE = 25;
// Search text characters that close a batch early (a request of about 10 MB).
export const BATCH_CHARS = 4_000_000;
export const FLUSH_PERIOD_MS = 250;
export const PROGRESS_STEP = 10;
// Batches formed but not yet stored, per batcher. The cache is slower than
// reading and parsing, so without a bound the search texts of the whole home
// would wait in memory while the sends catch up; past it the lanes wait.
export const MAX_QUEUED_BATCHES = 4;
// The session list takes the scan's changes at most this often, and less
// often as it grows: each change redraws and restyles the whole list on the
// page's thread, which also carries the workers' bridge traffic.
export const LIST_UPDATE_MS = 500;
export const LIST_UPDATE_MS_PER_SESSION = 0.5;
// Bytes of sources read, parsed and written at once (see budget.ts).
export const SCAN_BYTES_IN_FLIGHT = 48 * 1024 * 1024;
