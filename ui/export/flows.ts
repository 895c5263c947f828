// The two export flows: the selected session, or every session with an
// index. One export runs at a time (the export guard); progress lives in a
// store of its own so that its steps redraw only the progress notice.
import type { Translate } from '../i18n';
import type { Session, SessionSummaryRow } from '../model/session';
import { errorText, type Invoke } from '../bridge';
import { createStore, type Store } from '../state/store';
import { exportFileName, uniqueExportFileNames } from './fileNames';
import { renderExportIndex, renderSessionMarkdown, type ExportOptions } from './markdown';

export const EXPORT_LANES = 3;
export const PROGRESS_INTERVAL_MS = 150;
export const INDEX_FILE_NAME = 'index.md';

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

  const write = (dir: string, filename: string, content: string) =>
    deps.invoke('write_export', { dir, filename, content });

  const chooseFolder = async () => (await deps.pickFolder(deps.translate()('exportChooseFolder'))) || null;

  async function exportOne(summary: SessionSummaryRow | null | undefined, options: ExportOptions): Promise<void> {
    if (!summary || !deps.inDesktopShell() || !takeGuard()) return;
    try {
      const dir = await chooseFolder();
      if (!dir) return;
      const session = await deps.getSession(summary);
      if (!session) return;
      const file = exportFileName(session);
      await write(dir, file, renderSessionMarkdown(session, options));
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
      // Names are fixed before the folder is chosen, so the index and the
      // files agree whatever the parsed sessions hold.
      const names = uniqueExportFileNames(sessions);
      let dir: string | null;
      try {
        dir = await chooseFolder();
      } catch (error) {
        setError(errorText(error));
        return;
      }
      if (!dir) return;
      try {
        await write(dir, INDEX_FILE_NAME, renderExportIndex(sessions, names));
      } catch (error) {
        setError(errorText(error));
        return;
      }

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
            } else {
              await write(dir, names[position], renderSessionMarkdown(session, options));
              exported += 1;
            }
          } catch (error) {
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
      } finally {
        progress.set(null);
      }

      const t = deps.translate();
      const closing = lastError ?? (skipped > 0 ? t('exportSkipped', { n: skipped }) : null);
      if (closing !== null) {
        if (state.getState().error === null) setError(closing);
      } else if (exported > 0) {
        patch({ result: t('exportAllDone', { n: exported, dir }) });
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
