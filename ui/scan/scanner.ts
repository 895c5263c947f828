// Where a scan's sources are read, parsed and written: the scan asks a
// `SourceScanner` for each source and waits only for its outcome.
import type { LogFile } from '../state/records';
import type { SourceOutcome } from './sourceJob';

export interface ScanSettings {
  // The cache was empty: its rows may go in without the full-text index,
  // which the end of the scan builds once.
  indexLater: boolean;
}

export interface SourceScanner {
  // How many sources the scan hands over at once; the scan's default when absent.
  lanes?: number;
  // Resolves when another source may start; bounds what waits for the cache.
  room(): Promise<void>;
  scan(file: LogFile): Promise<SourceOutcome>;
  // Every write handed over so far has been sent and answered.
  drain(): Promise<void>;
}

export type ScannerFactory = (settings: ScanSettings) => SourceScanner;
