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
import { cacheWriteFor } from '../../sync/searchText';
import { parseOptionsFor } from '../../sync/sourceStamp';

export interface IndexedSource {
  // JSON of the page's outcome: {ok, summary, skippedLines, messages}.
  outcome: string;
  // JSON of the source's cache write, as `cache_sessions` takes it.
  write: string;
}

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
    write: JSON.stringify(write),
  };
}
