// What the progress bar shows while a scan runs: sources handled of the
// total, messages per second, the time left and the agent being read. The
// time left is estimated from the sources' sizes (a file's stamp carries its
// size), so one long log does not throw the estimate off the way a count of
// sources would.
import type { LogFile } from '../state/records';

export interface ScanProgress {
  // 'index' once every source is handled and the search index is being built.
  phase: 'sources' | 'index';
  done: number;
  total: number;
  messages: number;
  messagesPerSecond: number;
  // Null until there is enough to estimate from.
  secondsLeft: number | null;
  // The agent of the source started last.
  agent: string | null;
}

const FILE_SIZE = /^f:[\d.]+:(\d+)$/;

export function sourceWeight(file: LogFile): number | null {
  const match = FILE_SIZE.exec(file.stamp);
  return match ? Number(match[1]) : null;
}

// Estimates need this much of the scan behind them.
const MIN_ELAPSED_MS = 1000;

export interface ProgressMeter {
  started(file: LogFile): void;
  finished(file: LogFile, messages: number): void;
  snapshot(nowMs: number, phase?: ScanProgress['phase']): ScanProgress;
}

// A scan with every source already handled (by a scan stopped before its
// index was built) that builds the index alone.
export function indexOnlyProgress(sources: number): ScanProgress {
  return { phase: 'index', done: sources, total: sources, messages: 0, messagesPerSecond: 0, secondsLeft: null, agent: null };
}

export function createProgressMeter(files: readonly LogFile[], startedAtMs: number): ProgressMeter {
  // Sources without a known size count as the mean of the known ones.
  let known = 0;
  let knownCount = 0;
  for (const file of files) {
    const weight = sourceWeight(file);
    if (weight !== null) {
      known += weight;
      knownCount += 1;
    }
  }
  const mean = knownCount > 0 ? known / knownCount : 1;
  const weightOf = (file: LogFile) => Math.max(1, sourceWeight(file) ?? mean);
  const totalWeight = files.reduce((sum, file) => sum + weightOf(file), 0);
  let doneWeight = 0;
  let done = 0;
  let messages = 0;
  let agent: string | null = null;

  return {
    started(file) {
      agent = file.agent;
    },
    finished(file, count) {
      done += 1;
      messages += count;
      doneWeight += weightOf(file);
    },
    snapshot(nowMs, phase = 'sources') {
      const elapsed = Math.max(0, nowMs - startedAtMs);
      const enough = elapsed >= MIN_ELAPSED_MS && doneWeight > 0;
      return {
        phase,
        done,
        total: files.length,
        messages,
        messagesPerSecond: elapsed > 0 ? Math.round((messages * 1000) / elapsed) : 0,
        secondsLeft: enough ? Math.max(0, Math.round(((totalWeight - doneWeight) * elapsed) / doneWeight / 1000)) : null,
        agent,
      };
    },
  };
}
