// The parsing that the core runs for a scan, in a script context of its own
// on each of its worker threads: the page's parsers, summary and cache write,
// unchanged, so that the rows are the ones the page would make. The context
// has nothing but this script: no bridge, no files, no network. It is built
// into one self-contained script whose single global is `threadkeepIndex`.
import { installStandIns } from './standIns';

installStandIns();

import { toSessionSummary } from '../../model/rules';
import { PARSER_VERSION } from '../../model/session';
import { parseSession } from '../../parsers/index';
import { sidecarPath } from '../../parsers/sidecars';
import type { CacheWrite } from '../../sync/records';
import { cacheWriteFor } from '../../sync/searchText';
import { parseOptionsFor } from '../../sync/sourceStamp';

export interface IndexedSource {
  // JSON of the page's outcome: {ok, summary, skippedLines, messages}.
  outcome: string;
  // The source's cache write as `cache_sessions` takes one, in slices of at
  // most `WRITE_SLICE_MESSAGES` messages, each a whole write with the same
  // source and session: the core decodes one small slice at a time.
  writes: string[];
}

export const WRITE_SLICE_MESSAGES = 1000;

// Where the file beside a source lives, or "" when its agent keeps none.
export function sidecarOf(agent: string, path: string): string {
  return sidecarPath(agent, path) ?? '';
}

// Parses one source read by the core. `sidecarText` is null when the source
// has no readable file beside it. Throws only when a parser does.
export function indexSource(
  agent: string,
  path: string,
  stamp: string,
  text: string,
  sidecarText: string | null,
): IndexedSource {
  const base = parseOptionsFor(stamp);
  const options = sidecarText === null ? base : { ...base, sidecarText };
  const result = parseSession(agent, text, path, options ?? {});
  const session = result.session;
  const summary = session ? toSessionSummary(session, path, stamp, PARSER_VERSION) : null;
  const write = cacheWriteFor(path, stamp, result.skippedLines, session, summary);
  return {
    outcome: JSON.stringify({
      ok: true,
      summary,
      skippedLines: result.skippedLines,
      messages: session ? session.messages.length : 0,
    }),
    writes: slices(write),
  };
}

function slices(write: CacheWrite): string[] {
  const { messages, ...header } = write;
  const out: string[] = [];
  for (let start = 0; start === 0 || start < messages.length; start += WRITE_SLICE_MESSAGES) {
    out.push(JSON.stringify({ ...header, messages: messages.slice(start, start + WRITE_SLICE_MESSAGES) }));
  }
  return out;
}
