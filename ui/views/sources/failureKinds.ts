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

const RULES: readonly { kind: FailureKind; test: (failure: SourceFailure) => boolean }[] = [
  { kind: 'too-large', test: (f) => f.error.includes('file over 50 MB') },
  { kind: 'invalid-utf8', test: (f) => f.error.includes('did not contain valid UTF-8') },
  { kind: 'refused', test: (f) => f.error.includes('refusing to read file outside') },
  { kind: 'too-deep', test: (f) => /\bnest(?:s|ed)? deeper than\b/.test(f.error) },
  { kind: 'store', test: (f) => f.stage === 'store' },
  { kind: 'parse-error', test: (f) => f.stage === 'parse' },
  {
    kind: 'database',
    test: (f) => DATABASE_PATH.test(f.path) || /\bdatabase\b|\bsession .*: Query returned no rows|^cannot read Zed thread/i.test(f.error),
  },
];

export function failureKind(failure: SourceFailure): FailureKind {
  for (const rule of RULES) if (rule.test(failure)) return rule.kind;
  return 'unreadable';
}
