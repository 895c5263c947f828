// The snapshot in columns, as the core answers `load_cache_snapshot` with
// `layout: "columns"`: one array per member, the texts many rows share
// (agents, projects, working directories, the folders of source keys) as
// indexes into one string table, and a file path equal to its source key as
// null. Much smaller than the records and decoded without building an object
// per row inside JSON.parse; the rows are made here in one pass.
import type { SessionSummaryRow } from '../model/session';
import type { CacheSnapshot, SourceColumns, SourceStateRow, SummaryColumns } from '../state/records';

const SUMMARY_TEXTS = ['sourceName', 'id', 'title', 'startedAt', 'updatedAt', 'sourceStamp'] as const;
const SUMMARY_NUMBERS = ['messageCount', 'userMessageCount', 'codeBlockCount', 'parserVersion'] as const;
const SUMMARY_SHARED = ['sourceDir', 'agent', 'project', 'cwd'] as const;
const SOURCE_TEXTS = ['sourceName', 'sourceStamp', 'updatedAt'] as const;
const SOURCE_NUMBERS = ['parserVersion', 'skippedLines'] as const;

function fail(what: string): never {
  throw `malformed snapshot: ${what}`;
}

// A column of `count` values, each passing `valid`.
function check(part: Record<string, unknown>, name: string, count: number, valid: (value: unknown) => boolean): void {
  const column = part[name];
  if (!Array.isArray(column) || column.length !== count) fail(`${name} must have ${count} values`);
  for (let i = 0; i < count; i++) if (!valid(column[i])) fail(`${name}[${i}]`);
}

const isText = (value: unknown) => typeof value === 'string';
const isInteger = (value: unknown) => Number.isInteger(value);

function checkPart(value: unknown, name: string, strings: number, shared: readonly string[], texts: readonly string[], numbers: readonly string[]): number {
  if (typeof value !== 'object' || value === null) fail(`${name} must be an object`);
  const part = value as Record<string, unknown>;
  const count = part.count;
  if (!Number.isInteger(count) || (count as number) < 0) fail(`${name}.count`);
  const n = count as number;
  const index = (v: unknown) => Number.isInteger(v) && (v as number) >= 0 && (v as number) < strings;
  for (const column of shared) check(part, column, n, index);
  for (const column of texts) check(part, column, n, isText);
  for (const column of numbers) check(part, column, n, isInteger);
  return n;
}

// The columns checked and turned into rows; a malformed answer throws a text,
// as a failed command rejects.
export function rowsFromColumns(answer: unknown): CacheSnapshot {
  if (typeof answer !== 'object' || answer === null) fail('not an object');
  const raw = answer as Record<string, unknown>;
  const strings = raw.strings;
  if (!Array.isArray(strings) || !strings.every(isText)) fail('strings');
  const s = strings as string[];
  const n = checkPart(raw.summaries, 'summaries', s.length, SUMMARY_SHARED, SUMMARY_TEXTS, SUMMARY_NUMBERS);
  const m = checkPart(raw.sources, 'sources', s.length, ['sourceDir'], SOURCE_TEXTS, SOURCE_NUMBERS);
  const c = raw.summaries as SummaryColumns;
  check(c as unknown as Record<string, unknown>, 'filePath', n, (v) => v === null || typeof v === 'string');
  const d = raw.sources as SourceColumns;
  check(d as unknown as Record<string, unknown>, 'ok', m, (v) => typeof v === 'boolean');
  if (typeof raw.indexPending !== 'boolean') fail('indexPending');
  // Both absent from a core without kept copies.
  const removedAt = c.removedAt;
  if (removedAt !== undefined) check(c as unknown as Record<string, unknown>, 'removedAt', n, (v) => v === null || typeof v === 'string');
  const aliases = raw.aliases ?? [];
  const isPair = (v: unknown) => Array.isArray(v) && v.length === 2 && v.every(isText);
  if (!Array.isArray(aliases) || !aliases.every(isPair)) fail('aliases');

  const summaries: SessionSummaryRow[] = new Array(n);
  for (let i = 0; i < n; i++) {
    const sourceKey = s[c.sourceDir[i]] + c.sourceName[i];
    summaries[i] = {
      sourceKey,
      id: c.id[i],
      agent: s[c.agent[i]],
      title: c.title[i],
      project: s[c.project[i]],
      cwd: s[c.cwd[i]],
      startedAt: c.startedAt[i],
      updatedAt: c.updatedAt[i],
      messageCount: c.messageCount[i],
      userMessageCount: c.userMessageCount[i],
      codeBlockCount: c.codeBlockCount[i],
      filePath: c.filePath[i] ?? sourceKey,
      sourceStamp: c.sourceStamp[i],
      parserVersion: c.parserVersion[i],
    };
    const removed = removedAt?.[i];
    if (typeof removed === 'string') summaries[i].removedAt = removed;
  }
  const sources: SourceStateRow[] = new Array(m);
  for (let i = 0; i < m; i++) {
    sources[i] = {
      sourceKey: s[d.sourceDir[i]] + d.sourceName[i],
      sourceStamp: d.sourceStamp[i],
      parserVersion: d.parserVersion[i],
      ok: d.ok[i],
      skippedLines: d.skippedLines[i],
      updatedAt: d.updatedAt[i],
    };
  }
  const snapshot: CacheSnapshot = { summaries, sources, indexPending: raw.indexPending };
  if (raw.aliases !== undefined) snapshot.aliases = aliases as [string, string][];
  return snapshot;
}
