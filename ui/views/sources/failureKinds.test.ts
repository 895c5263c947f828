import { describe, expect, it } from 'vitest';
import type { FailedStage } from '../../scan/failures';
import { failureKind, type FailureKind } from './failureKinds';

// The core's own texts, as it answers them.
const cases: [string, FailedStage, string, FailureKind][] = [
  ['/h/.claude/projects/p/big.jsonl', 'read', 'file over 50 MB, skipped: /h/.claude/projects/p/big.jsonl', 'too-large'],
  ['hermes://s1', 'read', 'file over 50 MB, skipped: hermes://s1', 'too-large'],
  ['/h/a.jsonl', 'read', 'cannot read /h/a.jsonl: stream did not contain valid UTF-8', 'invalid-utf8'],
  ['/h/a.jsonl.zstd', 'read', 'cannot read /h/a.jsonl.zstd: stream did not contain valid UTF-8', 'invalid-utf8'],
  ['/h/link.jsonl', 'read', 'refusing to read file outside the known agent log locations: /h/link.jsonl', 'refused'],
  ['opencode://ses_1', 'read', 'cannot read OpenCode session ses_1: part data nested deeper than 512 levels', 'too-deep'],
  ['zed://t1', 'read', 'cannot read Zed thread t1: its data nests deeper than 512 levels', 'too-deep'],
  ['goose://s1', 'read', 'cannot read Goose session s1: Query returned no rows', 'database'],
  ['copilot://c1', 'read', 'cannot open Copilot database: unable to open database file', 'database'],
  ['crush://p/s', 'read', 'Crush projects not found', 'database'],
  ['/h/a.jsonl', 'parse', 'SyntaxError: Unexpected token } in JSON', 'parse-error'],
  ['/h/a.jsonl', 'store', 'the data folder /d/threadkeep is not writable', 'store'],
  ['/h/a.jsonl', 'read', 'cannot read /h/a.jsonl: Permission denied', 'unreadable'],
  ['/h/a.jsonl', 'read', 'cannot stat /h/a.jsonl: No such file or directory', 'unreadable'],
  ['/h/.aider.chat.history.md', 'read', 'cannot read aider://0/h/.aider.chat.history.md: Permission denied', 'unreadable'],
  ['/h/a.jsonl', 'scan', 'cache task failed: disk full', 'unreadable'],
  // A path that merely looks like a reason does not decide the kind.
  ['/h/file over 50 MB.jsonl', 'read', 'cannot read /h/file over 50 MB.jsonl: Permission denied', 'unreadable'],
];

describe('failureKind', () => {
  it.each(cases)('%s (%s) "%s" is %s', (path, stage, error, kind) => {
    expect(failureKind({ path, stage, error })).toBe(kind);
  });
});
