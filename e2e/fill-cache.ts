// Fills a home's cache outside the program, with the page's own parsers and
// the program's own commands, so a suite can start warm over thousands of
// sessions without a long first scan.
import { toSessionSummary } from '../ui/model/rules';
import type { AgentId } from '../ui/model/session';
import { parseSession } from '../ui/parsers/index';
import type { CacheWrite, LogFile } from '../ui/state/records';
import { cacheWriteFor } from '../ui/scan/searchText';
import { parseOptionsFor } from '../ui/scan/sourceStamp';
import { readFileSync } from 'node:fs';
import { invokeOutside } from './fixtures-home';

// Caches every plain-file source of the home; answers how many it cached.
export function fillCache(home: string, dataHome: string): number {
  const env = { HOME: home, XDG_DATA_HOME: dataHome };
  const files = invokeOutside<LogFile[]>(env, 'list_log_files');
  let batch: CacheWrite[] = [];
  const send = () => {
    if (batch.length > 0) invokeOutside(env, 'cache_sessions', { writes: batch });
    batch = [];
  };
  for (const file of files) {
    const result = parseSession(file.agent as AgentId, readFileSync(file.path, 'utf8'), file.path, parseOptionsFor(file.stamp));
    const summary = result.session ? toSessionSummary(result.session, file.path, file.stamp) : null;
    batch.push(cacheWriteFor(file.path, file.stamp, result.skippedLines, result.session, summary));
    if (batch.length >= 500) send();
  }
  send();
  return files.length;
}
