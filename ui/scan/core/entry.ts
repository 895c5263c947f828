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
import { contextPath, sidecarPath } from '../../parsers/sidecars';
import type { Session, SubagentText } from '../../model/session';
import type { CacheWrite } from '../../state/records';
import { agentIdsOf, cachedMessageOf, cacheWriteFor } from '../searchText';
import { parseOptionsFor } from '../sourceStamp';

// The texts of one source as the core hands them over. The parse takes them
// out, so that nothing holds a long text once its session is made.
export interface SourceTexts {
  text: string | null;
  // Null when the source has no readable file beside it.
  sidecarText: string | null;
  // The same for the second file some sources keep beside them.
  contextText?: string | null;
  // Its sub-agents' logs; null (or absent, from an older core) when none.
  subagentTexts?: SubagentText[] | null;
}

export interface IndexedSource {
  // JSON of the page's outcome: {ok, summary, skippedLines, messages}.
  outcome: string;
  // The next slice of the source's cache write as `cache_sessions` takes one,
  // or null after the last: each a whole write with the same source and
  // session and at most `WRITE_SLICE_MESSAGES` of its messages (there is at
  // least one). A slice is made when asked for, and the messages it took are
  // let go, so neither the whole write nor all of its JSON is ever held.
  nextWrite(): string | null;
}

export const WRITE_SLICE_MESSAGES = 1000;

// Where the file beside a source lives, or "" when its agent keeps none.
export function sidecarOf(agent: string, path: string): string {
  return sidecarPath(agent, path) ?? '';
}

// Where the second file beside a source lives, or "".
export function contextOf(agent: string, path: string): string {
  return contextPath(agent, path) ?? '';
}

// Parses one source read by the core. Throws only when a parser does.
export function indexSource(agent: string, path: string, stamp: string, texts: SourceTexts): IndexedSource {
  const base = parseOptionsFor(stamp);
  const sidecarText = texts.sidecarText;
  const subagentTexts = Array.isArray(texts.subagentTexts) && texts.subagentTexts.length > 0 ? texts.subagentTexts : undefined;
  let options = sidecarText === null ? base : { ...base, sidecarText };
  const contextText = texts.contextText;
  if (typeof contextText === 'string') options = { ...options, contextText };
  if (subagentTexts) options = { ...options, subagentTexts };
  const text = texts.text ?? '';
  texts.text = null;
  texts.sidecarText = null;
  texts.contextText = null;
  texts.subagentTexts = null;
  const result = parseSession(agent, text, path, options ?? {});
  const session = result.session;
  const summary = session ? toSessionSummary(session, path, stamp, PARSER_VERSION) : null;
  return {
    outcome: JSON.stringify({
      ok: true,
      summary,
      skippedLines: result.skippedLines,
      messages: session ? session.messages.length : 0,
    }),
    nextWrite: writeSlices(headerOf(cacheWriteFor(path, stamp, result.skippedLines, null, summary), session), session),
  };
}

// The write's header with the agent's ids of the session, which the summary
// does not carry.
function headerOf(write: CacheWrite, session: Session | null): CacheWrite {
  if (write.session) Object.assign(write.session, agentIdsOf(session));
  return write;
}

// The slices of a write whose messages are the session's (a function of its
// own so that what it keeps is only the header and the messages to come).
function writeSlices(header: CacheWrite, session: Session | null): () => string | null {
  let pending: (Session['messages'][number] | undefined)[] = session ? session.messages : [];
  let start = 0;
  // A session without messages still has its one slice.
  let sliced = false;
  return () => {
    if (sliced && start >= pending.length) {
      pending = [];
      return null;
    }
    sliced = true;
    const end = Math.min(pending.length, start + WRITE_SLICE_MESSAGES);
    const messages: CacheWrite['messages'] = [];
    for (let index = start; index < end; index++) {
      messages.push(cachedMessageOf(pending[index]!, index));
      pending[index] = undefined;
    }
    start = end;
    return JSON.stringify({ ...header, messages });
  };
}
