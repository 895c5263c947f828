// The scanner over the core: sources go to `index_sources` in groups, and the
// core reads, parses (the page's own parsers, run in the core) and stores
// each one. No source text, parse or cache write reaches the page; only each
// source's outcome comes back. Groups are bounded by sources and by bytes,
// and a few are in flight at once, so the core holds about the largest
// session per group beside the writes of one group.
import { errorText, type Invoke } from '../bridge';
import type { LogFile } from '../state/records';
import { sourceWeight } from './progress';
import { failureOf, type SourceFailure } from './failures';
import type { ScannerFactory, SourceOutcome } from './scanner';

// Compressed logs unpack to several times their size on disk.
const COMPRESSED_FACTOR = 8;
// Database sessions carry no size; they are documents of modest size.
const DATABASE_SOURCE_BYTES = 256 * 1024;

// About what a source costs the core while it is read and parsed: what
// bounds a group by bytes.
export function memoryWeight(file: LogFile): number {
  const size = sourceWeight(file);
  if (size === null) return DATABASE_SOURCE_BYTES;
  return file.path.endsWith('.zstd') ? size * COMPRESSED_FACTOR : size;
}

export interface CoreScanOptions {
  groupSources: number;
  groupBytes: number;
  groupsInFlight: number;
  // A group that is not full goes out this long after its first source.
  formingMs: number;
}

// The core's worker threads (between two and eight) also answer the window's
// searches and loads: a scan leaves two of them free.
export function defaultGroupsInFlight(
  logicalProcessors: number | undefined = typeof navigator !== 'undefined' ? navigator.hardwareConcurrency : undefined,
): number {
  const threads = Math.min(8, Math.max(2, typeof logicalProcessors === 'number' && logicalProcessors > 0 ? logicalProcessors : 2));
  return Math.max(1, Math.min(4, threads - 2));
}

export const CORE_SCAN_DEFAULTS: CoreScanOptions = {
  groupSources: 32,
  groupBytes: 8 * 1024 * 1024,
  groupsInFlight: defaultGroupsInFlight(),
  formingMs: 20,
};

function failedOutcome(failure: SourceFailure): SourceOutcome {
  return { ok: false, summary: null, skippedLines: 0, messages: 0, failure };
}

function outcomeOf(path: string, value: unknown): SourceOutcome {
  if (typeof value !== 'object' || value === null) return failedOutcome({ path, stage: 'scan', error: 'the core answered no outcome' });
  const outcome = value as Partial<SourceOutcome>;
  if (outcome.ok !== true) return failedOutcome(failureOf(path, value as Record<string, unknown>));
  return {
    ok: true,
    summary: outcome.summary ?? null,
    skippedLines: typeof outcome.skippedLines === 'number' ? outcome.skippedLines : 0,
    messages: typeof outcome.messages === 'number' ? outcome.messages : 0,
  };
}

interface Waiting {
  file: LogFile;
  resolve: (outcome: SourceOutcome) => void;
}

export function createCoreScanner(
  invoke: Invoke,
  options: CoreScanOptions = CORE_SCAN_DEFAULTS,
): ScannerFactory {
  return (settings) => {
    let forming: Waiting[] = [];
    let formingBytes = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // Groups formed and waiting for a place in flight.
    const formed: Waiting[][] = [];
    let inFlight = 0;
    const sending = new Set<Promise<void>>();
    let waiters: (() => void)[] = [];

    const wake = () => {
      if (formed.length > 0) return;
      const ready = waiters;
      waiters = [];
      for (const resolve of ready) resolve();
    };

    const send = (group: Waiting[]) => {
      inFlight += 1;
      const sources = group.map(({ file }) => ({ path: file.path, agent: file.agent, stamp: file.stamp }));
      const sent = invoke('index_sources', settings.indexLater ? { sources, indexLater: true } : { sources })
        .then(
          (answer) => {
            const outcomes = Array.isArray(answer) ? answer : [];
            group.forEach((waiting, index) => waiting.resolve(outcomeOf(waiting.file.path, outcomes[index])));
          },
          // Nothing of the group is known to be stored: each stays dirty,
          // and each has the request's reason.
          (error: unknown) => {
            const text = errorText(error);
            group.forEach((waiting) => waiting.resolve(failedOutcome({ path: waiting.file.path, stage: 'scan', error: text })));
          },
        )
        .finally(() => {
          inFlight -= 1;
          sending.delete(sent);
          pump();
        });
      sending.add(sent);
    };

    const pump = () => {
      while (inFlight < options.groupsInFlight && formed.length > 0) send(formed.shift()!);
      wake();
    };

    const close = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
      if (forming.length === 0) return;
      formed.push(forming);
      forming = [];
      formingBytes = 0;
      pump();
    };

    return {
      // Enough lanes to fill every group in flight and the one forming.
      lanes: (options.groupsInFlight + 1) * options.groupSources,
      // Lanes wait while a formed group has no place in flight.
      room: () => (formed.length === 0 ? Promise.resolve() : new Promise<void>((resolve) => waiters.push(resolve))),
      scan: (file) =>
        new Promise<SourceOutcome>((resolve) => {
          forming.push({ file, resolve });
          formingBytes += memoryWeight(file);
          if (forming.length >= options.groupSources || formingBytes >= options.groupBytes) close();
          else timer ??= setTimeout(close, options.formingMs);
        }),
      flush: close,
      async drain() {
        close();
        while (sending.size > 0) await Promise.race(sending);
      },
    };
  };
}
