// The two export flows: the selected session, or every session with an
// index. One export runs at a time (the export guard); progress lives in a
// store of its own so that its steps redraw only the progress notice.
import type { Translate } from '../i18n';
import type { Session, SessionSummaryRow } from '../model/session';
import { errorText, type Invoke } from '../bridge';
import { createStore, type Store } from '../state/store';
import { exportFileName, uniqueExportFileNames } from './fileNames';
import { FORMAT_EXTENSIONS, INDEX_FILE_NAMES, renderIndex, sessionFiles, type ExportFile, type ExportFormat } from './formats';
import { renderSessionJsonLine } from './json';
import type { ExportOptions as DocumentOptions } from './markdown';

export const EXPORT_LANES = 3;
export const PROGRESS_INTERVAL_MS = 150;
export const INDEX_FILE_NAME = 'index.md';
// JSON Lines of all sessions reach the core in parts of about this size, so
// the page never holds the whole archive's text at once.
export const JSON_LINES_PART_UNITS = 4 * 1024 * 1024;

export interface ExportOptions extends DocumentOptions {
  format?: ExportFormat;
}

export interface ExportState {
  busy: boolean;
  error: string | null;
  result: string | null;
}

export interface ExportProgress {
  done: number;
  total: number;
}

export interface ExportDeps {
  invoke: Invoke;
  pickFolder: (title: string) => Promise<string | null>;
  getSession: (summary: SessionSummaryRow) => Promise<Session | null>;
  translate: () => Translate;
  inDesktopShell: () => boolean;
  now?: () => number;
}

export interface Exporter extends Store<ExportState> {
  progress: Store<ExportProgress | null>;
  exportOne(summary: SessionSummaryRow | null | undefined, options: ExportOptions): Promise<void>;
  exportAll(summaries: readonly SessionSummaryRow[], options: ExportOptions): Promise<void>;
  dismissError(): void;
  dismissResult(): void;
}

function newestFirst(summaries: readonly SessionSummaryRow[]): SessionSummaryRow[] {
  return [...summaries].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
}

// Lines of an export of all sessions come from several lanes in any order;
// they are written in the sessions' order, each part once the lines before it
// are in, and one part at a time.
function jsonLinesWriter(append: (content: string) => Promise<unknown>) {
  const ready = new Map<number, string | null>();
  let nextPosition = 0;
  let pending: string[] = [];
  let pendingUnits = 0;
  let writing: Promise<unknown> = Promise.resolve();

  const flush = () => {
    if (pending.length === 0) return writing;
    const content = pending.join('');
    pending = [];
    pendingUnits = 0;
    writing = writing.then(() => append(content));
    return writing;
  };
  const settle = (position: number, line: string | null) => {
    if (position < nextPosition || ready.has(position)) return writing;
    ready.set(position, line);
    while (ready.has(nextPosition)) {
      const text = ready.get(nextPosition)!;
      ready.delete(nextPosition);
      nextPosition += 1;
      if (text !== null) {
        pending.push(text);
        pendingUnits += text.length;
      }
    }
    return pendingUnits >= JSON_LINES_PART_UNITS ? flush() : writing;
  };
  return {
    add: (position: number, line: string) => settle(position, line),
    skip: (position: number) => void settle(position, null),
    finish: () => flush(),
  };
}

export function createExporter(deps: ExportDeps): Exporter {
  const state = createStore<ExportState>({ busy: false, error: null, result: null });
  const progress = createStore<ExportProgress | null>(null);
  const now = deps.now ?? (() => Date.now());
  const patch = (fields: Partial<ExportState>) => state.update((s) => ({ ...s, ...fields }));
  const setError = (error: string) => patch({ error });

  // Tested and taken at once, so a second request while one runs is ignored.
  function takeGuard(): boolean {
    if (state.getState().busy) return false;
    patch({ busy: true, error: null, result: null });
    return true;
  }

  const write = (dir: string, filename: string, content: string, extra: { encoding?: 'base64'; append?: boolean } = {}) =>
    deps.invoke('write_export', { dir, filename, content, ...extra });
  // The document first: an image written without it would be of no use.
  const writeFiles = async (dir: string, files: readonly ExportFile[]) => {
    for (const file of files) await write(dir, file.filename, file.content, file.encoding ? { encoding: file.encoding } : {});
  };

  const chooseFolder = async () => (await deps.pickFolder(deps.translate()('exportChooseFolder'))) || null;

  async function exportOne(summary: SessionSummaryRow | null | undefined, options: ExportOptions): Promise<void> {
    if (!summary || !deps.inDesktopShell() || !takeGuard()) return;
    try {
      const dir = await chooseFolder();
      if (!dir) return;
      const session = await deps.getSession(summary);
      if (!session) return;
      const format = options.format ?? 'markdown';
      const file = exportFileName(session, FORMAT_EXTENSIONS[format]);
      await writeFiles(dir, sessionFiles(session, file, format, options));
      patch({ result: deps.translate()('exportOneDone', { file, dir }) });
    } catch (error) {
      setError(errorText(error));
    } finally {
      patch({ busy: false });
    }
  }

  async function exportAll(summaries: readonly SessionSummaryRow[], options: ExportOptions): Promise<void> {
    if (!deps.inDesktopShell() || summaries.length === 0 || !takeGuard()) return;
    try {
      const sessions = newestFirst(summaries);
      const format = options.format ?? 'markdown';
      const indexName = INDEX_FILE_NAMES[format];
      // Names are fixed before the folder is chosen, so the index and the
      // files agree whatever the parsed sessions hold.
      const names = uniqueExportFileNames(sessions, FORMAT_EXTENSIONS[format]);
      let dir: string | null;
      try {
        dir = await chooseFolder();
      } catch (error) {
        setError(errorText(error));
        return;
      }
      if (!dir) return;
      try {
        // The JSON Lines file starts empty and grows part by part.
        await write(dir, indexName, format === 'json' ? '' : renderIndex(format, sessions, names));
      } catch (error) {
        setError(errorText(error));
        return;
      }
      const lines = format === 'json' ? jsonLinesWriter((content) => write(dir, indexName, content, { append: true })) : null;

      const total = sessions.length;
      let next = 0;
      let done = 0;
      let exported = 0;
      let skipped = 0;
      let lastError: string | null = null;
      let lastPublished = now();
      progress.set({ done: 0, total });

      const lane = async () => {
        while (next < total) {
          const position = next;
          next += 1;
          try {
            const session = await deps.getSession(sessions[position]);
            if (!session) {
              skipped += 1;
              lines?.skip(position);
            } else {
              if (lines) await lines.add(position, renderSessionJsonLine(session, { includeImageData: true }));
              else await writeFiles(dir, sessionFiles(session, names[position], format, options));
              exported += 1;
            }
          } catch (error) {
            lines?.skip(position);
            lastError = errorText(error);
            setError(lastError);
          }
          done += 1;
          if (done === total || now() - lastPublished >= PROGRESS_INTERVAL_MS) {
            lastPublished = now();
            progress.set({ done, total });
          }
        }
      };
      try {
        await Promise.all(Array.from({ length: Math.min(EXPORT_LANES, total) }, lane));
        await lines?.finish();
      } catch (error) {
        lastError = errorText(error);
        setError(lastError);
      } finally {
        progress.set(null);
      }

      const t = deps.translate();
      const closing = lastError ?? (skipped > 0 ? t('exportSkipped', { n: skipped }) : null);
      if (closing !== null) {
        if (state.getState().error === null) setError(closing);
      } else if (exported > 0) {
        patch({ result: t('exportAllDone', { n: exported, dir, index: indexName }) });
      }
    } finally {
      patch({ busy: false });
    }
  }

  return {
    getState: state.getState,
    subscribe: state.subscribe,
    progress,
    exportOne,
    exportAll,
    dismissError: () => patch({ error: null }),
    dismissResult: () => patch({ result: null }),
  };
}
