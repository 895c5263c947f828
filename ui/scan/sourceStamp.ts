// What a source's change stamp tells the parser. A file's stamp is
// "f:<modification ms>:<size>", a parent's followed by ";<count>:<latest
// ms>:<total size>" of its sub-agents' logs; database sessions ("v:...")
// carry no file time.
import { formatEpochMs } from '../model/rules';
import type { ParseOptions } from '../model/session';

const FILE_STAMP = /^f:(\d+(?:\.\d+)?):\d+(?:;\d+:\d+:\d+)?$/;

// The file's modification time as a normalised timestamp; undefined for
// database stamps, malformed stamps and the "unknown" time 0.
export function modifiedAtFromStamp(stamp: string | undefined): string | undefined {
  if (typeof stamp !== 'string') return undefined;
  const match = FILE_STAMP.exec(stamp);
  if (!match) return undefined;
  const ms = Math.trunc(Number(match[1]));
  return ms > 0 ? formatEpochMs(ms) : undefined;
}

// The options of a parse of the source with this stamp: the given ones plus
// the file's time, which dates a session whose records carry no timestamp.
// Undefined when there is nothing to pass.
export function parseOptionsFor(stamp: string | undefined, options?: ParseOptions): ParseOptions | undefined {
  const sourceModifiedAt = modifiedAtFromStamp(stamp);
  if (sourceModifiedAt === undefined) return options;
  return { ...options, sourceModifiedAt };
}
