// The update state and its transitions. Checks carry request numbers: only
// the answer to the check named by `activeRequest` is applied. The dialog is
// busy while downloading, installing and restarting, and then cannot close.
import type { UpdateSummary } from './summary';

export type UpdateDialog =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'up-to-date' }
  | { kind: 'available'; summary: UpdateSummary }
  | { kind: 'downloading'; summary: UpdateSummary; percent: number }
  | { kind: 'installing'; summary: UpdateSummary }
  | { kind: 'restarting'; summary: UpdateSummary }
  | { kind: 'error'; message: string; summary?: UpdateSummary };

export interface UpdateState {
  open: boolean;
  hint: UpdateSummary | null;
  dialog: UpdateDialog;
  activeRequest: number | null;
}

export type UpdateAction =
  | { type: 'check-started'; request: number; silent: boolean }
  | { type: 'check-result'; request: number; silent: boolean; summary: UpdateSummary | null }
  | { type: 'check-failed'; request: number; silent: boolean; message: string }
  | { type: 'open-hint' }
  | { type: 'dismiss' }
  | { type: 'install-started' }
  | { type: 'install-progress'; percent: number }
  | { type: 'install-installing' }
  | { type: 'install-restarting' }
  | { type: 'install-superseded'; summary: UpdateSummary | null }
  | { type: 'install-failed'; message: string };

export const initialUpdateState: UpdateState = { open: false, hint: null, dialog: { kind: 'idle' }, activeRequest: null };

export function isBusy(dialog: UpdateDialog): boolean {
  return dialog.kind === 'downloading' || dialog.kind === 'installing' || dialog.kind === 'restarting';
}

export function clampPercent(value: number): number {
  if (!Number.isFinite(value)) return 0;
  return Math.min(100, Math.max(0, Math.round(value)));
}

function summaryOf(dialog: UpdateDialog): UpdateSummary | undefined {
  return 'summary' in dialog ? dialog.summary : undefined;
}

// An action that does not fit the state returns the same object.
export function reduceUpdate(state: UpdateState, action: UpdateAction): UpdateState {
  const { dialog } = state;
  switch (action.type) {
    case 'check-started':
      if (action.silent) return dialog.kind === 'checking' ? state : { ...state, activeRequest: action.request };
      return { ...state, activeRequest: action.request, open: true, dialog: { kind: 'checking' } };
    case 'check-result':
      if (action.request !== state.activeRequest) return state;
      if (action.silent) return { ...state, activeRequest: null, hint: action.summary ?? state.hint };
      return {
        ...state,
        activeRequest: null,
        open: true,
        hint: action.summary,
        dialog: action.summary ? { kind: 'available', summary: action.summary } : { kind: 'up-to-date' },
      };
    case 'check-failed':
      if (action.request !== state.activeRequest) return state;
      if (action.silent) return { ...state, activeRequest: null };
      return {
        ...state,
        activeRequest: null,
        open: true,
        dialog: state.hint ? { kind: 'error', message: action.message, summary: state.hint } : { kind: 'error', message: action.message },
      };
    case 'open-hint':
      if (!state.hint) return state;
      return { ...state, open: true, dialog: { kind: 'available', summary: state.hint } };
    case 'dismiss':
      if (isBusy(dialog) || (!state.open && dialog.kind === 'idle')) return state;
      return {
        ...state,
        open: false,
        dialog: { kind: 'idle' },
        activeRequest: dialog.kind === 'checking' ? null : state.activeRequest,
      };
    case 'install-started':
      if (dialog.kind !== 'available') return state;
      return { ...state, dialog: { kind: 'downloading', summary: dialog.summary, percent: 0 } };
    case 'install-progress':
      if (dialog.kind !== 'downloading') return state;
      return { ...state, dialog: { ...dialog, percent: clampPercent(action.percent) } };
    case 'install-installing':
      if (dialog.kind !== 'downloading') return state;
      return { ...state, dialog: { kind: 'installing', summary: dialog.summary } };
    case 'install-restarting': {
      const summary = summaryOf(dialog);
      if (!isBusy(dialog) || !summary) return state;
      return { ...state, dialog: { kind: 'restarting', summary } };
    }
    case 'install-superseded':
      if (!isBusy(dialog)) return state;
      return {
        ...state,
        open: true,
        hint: action.summary,
        activeRequest: null,
        dialog: action.summary ? { kind: 'available', summary: action.summary } : { kind: 'up-to-date' },
      };
    case 'install-failed':
      if (dialog.kind !== 'downloading' && dialog.kind !== 'installing') return state;
      return { ...state, dialog: { kind: 'error', message: action.message, summary: dialog.summary } };
  }
}
