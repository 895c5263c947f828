// One source of a scan, start to end: read it, parse it, make its summary
// and its cache write, and hand the write to a batcher. The scan's parser
// workers run this next to the bridge, so the source's text, its parse and
// its search texts never cross to the page's thread; only the outcome does.
import type { CommandName } from '../bridge';
import { toSessionSummary } from '../model/rules';
import { PARSER_VERSION, type AgentId, type ParseOptions, type ParseResult, type SessionSummaryRow } from '../model/session';
import type { LogFile } from '../sync/records';
import { cacheWriteInSlices, LONG_SESSION_MESSAGES, nextTask } from '../sync/searchText';
import { parseOptionsFor } from '../sync/sourceStamp';
import type { WriteBatcher } from './batcher';
import type { SourceFailure } from './failures';

export interface SourceJob {
  file: LogFile;
}

// What the page learns of a source.
export interface SourceOutcome {
  // False when the source could not be read or parsed: nothing was sent.
  ok: boolean;
  summary: SessionSummaryRow | null;
  skippedLines: number;
  messages: number;
  // Why it failed, when it did and the scanner knows.
  failure?: SourceFailure;
}

export interface SourceJobIo {
  invoke: <T>(command: CommandName, args?: Record<string, unknown>) => Promise<T>;
  parse: (task: { agent: AgentId; text: string; filePath: string; options?: ParseOptions }) => Promise<ParseResult>;
  batcher: WriteBatcher;
  // On the page's thread long sessions are cut into tasks so it keeps drawing;
  // a worker has nothing to draw.
  yieldOnLongSessions: boolean;
}

export async function runSourceJob(job: SourceJob, io: SourceJobIo): Promise<SourceOutcome> {
  const { file } = job;
  let result: ParseResult;
  try {
    const text = await io.invoke<string>('read_log_file', { path: file.path });
    result = await io.parse({ agent: file.agent as AgentId, text, filePath: file.path, options: parseOptionsFor(file.stamp) });
  } catch {
    return { ok: false, summary: null, skippedLines: 0, messages: 0 };
  }
  const session = result.session;
  if (io.yieldOnLongSessions && session && session.messages.length >= LONG_SESSION_MESSAGES) await nextTask();
  const summary = session ? toSessionSummary(session, file.path, file.stamp, PARSER_VERSION) : null;
  const write = await cacheWriteInSlices(file.path, file.stamp, result.skippedLines, session, summary, io.yieldOnLongSessions);
  io.batcher.add(write);
  return { ok: true, summary, skippedLines: result.skippedLines, messages: session ? session.messages.length : 0 };
}
