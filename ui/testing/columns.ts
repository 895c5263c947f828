// The core's column form of a snapshot, built in tests from records (the
// native encoder is tested against the records on its side).
import type { CacheSnapshot, SnapshotColumns } from '../state/records';

export function columnsOf(snapshot: CacheSnapshot): SnapshotColumns {
  const strings: string[] = [];
  const indexes = new Map<string, number>();
  const shared = (text: string) => {
    let index = indexes.get(text);
    if (index === undefined) {
      index = strings.length;
      strings.push(text);
      indexes.set(text, index);
    }
    return index;
  };
  const folder = (path: string) => path.slice(0, path.lastIndexOf('/') + 1);
  const name = (path: string) => path.slice(path.lastIndexOf('/') + 1);
  const rows = snapshot.summaries;
  const states = snapshot.sources;
  return {
    strings,
    summaries: {
      count: rows.length,
      sourceDir: rows.map((r) => shared(folder(r.sourceKey))),
      sourceName: rows.map((r) => name(r.sourceKey)),
      id: rows.map((r) => r.id),
      agent: rows.map((r) => shared(r.agent)),
      title: rows.map((r) => r.title),
      project: rows.map((r) => shared(r.project)),
      cwd: rows.map((r) => shared(r.cwd)),
      startedAt: rows.map((r) => r.startedAt),
      updatedAt: rows.map((r) => r.updatedAt),
      messageCount: rows.map((r) => r.messageCount),
      userMessageCount: rows.map((r) => r.userMessageCount),
      codeBlockCount: rows.map((r) => r.codeBlockCount),
      filePath: rows.map((r) => (r.filePath === r.sourceKey ? null : r.filePath)),
      sourceStamp: rows.map((r) => r.sourceStamp),
      parserVersion: rows.map((r) => r.parserVersion),
      removedAt: rows.map((r) => r.removedAt ?? null),
    },
    sources: {
      count: states.length,
      sourceDir: states.map((r) => shared(folder(r.sourceKey))),
      sourceName: states.map((r) => name(r.sourceKey)),
      sourceStamp: states.map((r) => r.sourceStamp),
      parserVersion: states.map((r) => r.parserVersion),
      ok: states.map((r) => r.ok),
      skippedLines: states.map((r) => r.skippedLines),
      updatedAt: states.map((r) => r.updatedAt),
    },
    indexPending: snapshot.indexPending,
    ...(snapshot.aliases ? { aliases: snapshot.aliases } : {}),
  };
}
