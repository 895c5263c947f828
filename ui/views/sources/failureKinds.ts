// What kind of failure a source's error is, from the core's own words: the
// view names the kind in the reader's language and still shows the core's
// text beside it. The texts are the core's (src/sources/reading.cpp, the
// database readers, the scan); the first rule that matches wins, so the
// specific ones come before the broad ones.
import type { SourceFailure } from '../../scan/failures';

export type FailureKind =
  | 'too-large'
  | 'invalid-utf8'
  | 'refused'
  | 'too-deep'
  | 'database'
  | 'parse-error'
  | 'store'
  | 'unreadable';

// The database readers' sources are listed under pseudo-paths; Aider's
// histories are plain files read by byte range.
const DATABASE_PATH = /^(?!aider:)[a-z][a-z0-9+.-]*:\/\//;

// Each rule reads the core's words with the path taken out, so a file named
// like a reason ("file over 50 MB.jsonl") is not taken for one.
const RULES: readonly { kind: FailureKind; test: (said: string, failure: SourceFailure) => boolean }[] = [
  { kind: 'too-large', test: (said) => said.startsWith('file over 50 MB, skipped') },
  { kind: 'invalid-utf8', test: (said) => said.endsWith(': stream did not contain valid UTF-8') },
  { kind: 'refused', test: (said) => said.startsWith('refusing to read file outside the known agent log locations') },
  { kind: 'too-deep', test: (said) => /\bnest(?:s|ed)? deeper than \d+ levels$/.test(said) },
  { kind: 'store', test: (_, f) => f.stage === 'store' },
  { kind: 'parse-error', test: (_, f) => f.stage === 'parse' },
  {
    kind: 'database',
    test: (said, f) => DATABASE_PATH.test(f.path) || /\bdatabase\b|\bsession .*: Query returned no rows$/i.test(said),
  },
];

export function failureKind(failure: SourceFailure): FailureKind {
  const said = failure.path === '' ? failure.error : failure.error.split(failure.path).join('');
  for (const rule of RULES) if (rule.test(said, failure)) return rule.kind;
  return 'unreadable';
}
