// The scanner for pages without background workers (and for tests): reads go
// through the page's bridge, parses through the given parser, and one batcher
// on the page's thread gathers the writes.
import type { CommandName } from '../bridge';
import type { AgentId, ParseOptions, ParseResult } from '../model/session';
import type { CacheWrite } from '../state/records';
import { createWriteBatcher } from './batcher';
import { BATCH_CHARS, BATCH_SIZE, FLUSH_PERIOD_MS, MAX_QUEUED_BATCHES } from './constants';
import type { ScannerFactory } from './scanner';
import { runSourceJob } from './sourceJob';

export function createInPageScanner(
  invoke: <T>(command: CommandName, args?: Record<string, unknown>) => Promise<T>,
  parse: (task: { agent: AgentId; text: string; filePath: string; options?: ParseOptions }) => Promise<ParseResult>,
): ScannerFactory {
  return (settings) => {
    const batcher = createWriteBatcher({
      send: (writes: CacheWrite[]) =>
        invoke('cache_sessions', settings.indexLater ? { writes, indexLater: true } : { writes }),
      maxWrites: BATCH_SIZE,
      maxChars: BATCH_CHARS,
      periodMs: FLUSH_PERIOD_MS,
      maxQueued: MAX_QUEUED_BATCHES,
    });
    return {
      room: () => batcher.room(),
      scan: (file) => runSourceJob({ file }, { invoke, parse, batcher, yieldOnLongSessions: true }),
      drain: () => batcher.drain(),
    };
  };
}
