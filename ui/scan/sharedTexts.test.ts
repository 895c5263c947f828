// Sharing texts never changes a value: a summary whose file path or source
// key differs from the listed path keeps its own.
import { describe, expect, it } from 'vitest';
import type { SessionSummaryRow } from '../model/session';
import type { LogFile, SourceStateRow } from '../state/records';
import { createSummarySharer, shareListedPaths } from './sharedTexts';

function summary(sourceKey: string, filePath: string): SessionSummaryRow {
  return {
    sourceKey, id: `id:${sourceKey}`, agent: 'opencode', title: 't', project: 'p', cwd: '/w/p', startedAt: '2024-01-01',
    updatedAt: '2024-01-02', messageCount: 1, userMessageCount: 1, codeBlockCount: 0, filePath, sourceStamp: 's', parserVersion: 5,
  };
}

const CASES: [string, string, string, string][] = [
  // name, listed path, source key, file path
  ['a plain log', '/h/a.jsonl', '/h/a.jsonl', '/h/a.jsonl'],
  ['a session inside a database', '/h/db.sqlite', '/h/db.sqlite#s1', '/h/db.sqlite'],
  ['a source read from the file beside it', '/h/task', '/h/task', '/h/task/history.json'],
];

describe('shared texts', () => {
  it.each(CASES)('a summary from the core for %s keeps its values', (_, path, sourceKey, filePath) => {
    const share = createSummarySharer();
    const made = summary(sourceKey, filePath);
    const before = { ...made };
    expect(share(made, path)).toEqual(before);
    // A second summary of the same project gets the same values too.
    expect(share(summary(sourceKey, filePath), path)).toEqual(before);
  });

  it.each(CASES)('cached summaries and states for %s keep their values', (_, path, sourceKey, filePath) => {
    const listed: LogFile[] = [{ path, agent: 'opencode', stamp: 'f:1:1' }];
    const summaries = [summary(sourceKey, filePath), summary('/h/gone.jsonl', '/h/gone.jsonl')];
    const sources: SourceStateRow[] = [{ sourceKey: path, sourceStamp: 'f:1:1', parserVersion: 5, ok: true, skippedLines: 0, updatedAt: '' }];
    const before = structuredClone({ summaries, sources });
    shareListedPaths(listed, summaries, sources);
    expect({ summaries, sources }).toEqual(before);
  });
});
