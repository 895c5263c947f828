// Where a scan's sources are read, parsed and written: the scan hands each
// source to a `SourceScanner` (the core, see core.ts) and waits only for its
// outcome.
import type { SessionSummaryRow } from '../model/session';
import type { LogFile } from '../state/records';
import type { SourceFailure } from './failures';

export interface ScanSettings {
  // The cache was empty: its rows may go in without the full-text index,
  // which the end of the scan builds once.
  indexLater: boolean;
}

// What the page learns of a source.
export interface SourceOutcome {
  // False when the source could not be read or parsed: nothing was stored.
  ok: boolean;
  summary: SessionSummaryRow | null;
  skippedLines: number;
  messages: number;
  // Why it failed, when it did and the scanner knows.
  failure?: SourceFailure;
}

export interface SourceScanner {
  // How many sources the scan hands over at once.
  lanes: number;
  // Resolves when another source may start; bounds what waits for the core.
  room(): Promise<void>;
  scan(file: LogFile): Promise<SourceOutcome>;
  // No source follows: what was handed over goes out without waiting for more.
  flush(): void;
  // Every source handed over so far has been answered.
  drain(): Promise<void>;
}

export type ScannerFactory = (settings: ScanSettings) => SourceScanner;
