// The export flows as the main view starts them: the selected session, or
// every session of the controller's list, with the check box's setting.
import { makeTranslate, type Language, type Translate } from '../i18n';
import type { SessionSummaryRow } from '../model/session';
import type { Invoke } from '../bridge';
import type { SyncController } from '../sync/controller';
import type { Store } from '../state/store';
import { pickExportFolder, runsInDesktopShell } from './folderPicker';
import { createExporter, type ExportDeps, type ExportOptions, type ExportProgress, type ExportState } from './flows';

export interface ExportActions extends Store<ExportState> {
  progress: Store<ExportProgress | null>;
  exportOne(summary: SessionSummaryRow, options: ExportOptions): Promise<void>;
  exportAll(options: ExportOptions): Promise<void>;
  dismissResult(): void;
  dismissError(): void;
}

// The closing texts are written in the language the page shows when the
// export ends; the main view keeps the document's language attribute current.
export function documentTranslate(): Translate {
  const lang: Language =
    typeof document !== 'undefined' && document.documentElement.lang.toLowerCase().startsWith('zh') ? 'zh' : 'en';
  return makeTranslate(lang);
}

export function createExportActions(
  controller: SyncController,
  invoke: Invoke,
  overrides: Partial<ExportDeps> = {},
): ExportActions {
  const exporter = createExporter({
    invoke,
    pickFolder: pickExportFolder,
    getSession: (summary) => controller.getSessionForExport(summary),
    translate: documentTranslate,
    inDesktopShell: runsInDesktopShell,
    ...overrides,
  });
  return {
    getState: exporter.getState,
    subscribe: exporter.subscribe,
    progress: exporter.progress,
    exportOne: (summary, options) => exporter.exportOne(summary, options),
    exportAll: (options) => exporter.exportAll(controller.getState().sessions, options),
    dismissResult: exporter.dismissResult,
    dismissError: exporter.dismissError,
  };
}
