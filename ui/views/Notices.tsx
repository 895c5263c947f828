// The notices under the toolbar: no logs found, folders polled instead of
// watched, scan status, export progress, export result (hides itself after 8
// seconds) and export error.
import { useEffect, useState, useSyncExternalStore } from 'react';
import type { Language, Translate } from '../i18n';
import { unreadFiguresText } from './sources/figuresText';
import type { ScanStatus } from '../state/syncState';
import type { ScanProgress } from '../scan/progress';
import type { Store } from '../state/store';
import { ScanProgressBar } from './ScanProgressBar';

export const RESULT_HIDE_MS = 8000;

export interface ExportProgress {
  done: number;
  total: number;
}

export function scanStatusText(status: ScanStatus, lang: Language, t: Translate): string {
  switch (status.kind) {
    case 'scanning':
      return status.total === 0 ? t('scanningList') : t('scanning', { done: status.done, total: status.total });
    case 'done':
      return t('scanDone', { n: status.sessions, files: t('fileCount', { n: status.files }) });
    case 'error':
      return t('scanFailed', { error: status.error });
  }
}

type DoneStatus = Extract<ScanStatus, { kind: 'done' }>;

// The whole cache's figures, the same the Sources view shows, opening it.
function ScanFigures({ status, lang, t, onShowSources }: { status: DoneStatus; lang: Language; t: Translate; onShowSources?: () => void }) {
  const text = unreadFiguresText(status, lang, t);
  if (!onShowSources) return <span data-scan-figures="">{text}</span>;
  return (
    <button type="button" className="link-button" data-scan-figures="" title={t('scanFiguresHint')} onClick={onShowSources}>
      {text}
    </button>
  );
}

function CloseButton({ label, t, onClick }: { label: string; t: Translate; onClick: () => void }) {
  return (
    <button type="button" className="notice-close" title={t('close')} aria-label={label} onClick={onClick}>
      ×
    </button>
  );
}

const noProgress = { getState: () => null, subscribe: () => () => undefined };
const notPolling = { getState: () => false, subscribe: () => () => undefined };

// Shown while the core polls some agent folders; dismissed, it stays hidden
// until polling stops and starts again.
function PollingNotice({ store, t }: { store: Store<boolean> | null; t: Translate }) {
  const polling = useSyncExternalStore((store ?? notPolling).subscribe, (store ?? notPolling).getState);
  const [dismissed, setDismissed] = useState(false);
  useEffect(() => {
    if (!polling) setDismissed(false);
  }, [polling]);
  if (!polling || dismissed) return null;
  return (
    <div className="notice accent" role="status" data-notice="watch-polling">
      <span className="notice-text">{t('watchPolling')}</span>
      <CloseButton label={t('dismissNotice')} t={t} onClick={() => setDismissed(true)} />
    </div>
  );
}

// Only this component redraws on a progress step.
function ProgressNotice({ store, t }: { store: Store<ExportProgress | null> | null; t: Translate }) {
  const source = store ?? noProgress;
  const progress = useSyncExternalStore(source.subscribe, source.getState);
  if (!progress) return null;
  return (
    <div className="notice accent" role="status" aria-live="polite" data-notice="export-progress">
      <span className="notice-text">{t('exporting', { done: progress.done, total: progress.total })}</span>
    </div>
  );
}

export interface NoticesProps {
  t: Translate;
  lang: Language;
  noLogsFound: boolean;
  // Whether the live archive polls some folders (absent without a watcher).
  watchPolling?: Store<boolean> | null;
  scanStatus: ScanStatus | null;
  // Rate, time left and agent while a scan runs (absent in some tests).
  scanProgress?: Store<ScanProgress | null>;
  scanDismissed: boolean;
  onDismissScan: () => void;
  // Opens the Sources view from the done notice's figures.
  onShowSources?: () => void;
  progress: Store<ExportProgress | null> | null;
  exportResult: string | null;
  onDismissResult: () => void;
  exportError: string | null;
  onDismissError: () => void;
}

export function Notices(p: NoticesProps) {
  const { t } = p;
  const { exportResult, onDismissResult } = p;
  useEffect(() => {
    if (exportResult === null) return;
    const timer = setTimeout(onDismissResult, RESULT_HIDE_MS);
    return () => clearTimeout(timer);
  }, [exportResult, onDismissResult]);

  const status = p.scanDismissed ? null : p.scanStatus;
  const style = status === null ? '' : status.kind === 'scanning' ? 'accent' : status.kind === 'done' ? 'success' : 'error';
  return (
    <div className="notices">
      {p.noLogsFound && <div className="notice success" data-notice="no-logs"><span className="notice-text">{t('noRealFound')}</span></div>}
      <PollingNotice store={p.watchPolling ?? null} t={t} />
      {status !== null && (
        <div
          className={`notice ${style}`}
          data-scan-status={status.kind}
          role={status.kind === 'error' ? 'alert' : 'status'}
          aria-live={status.kind === 'error' ? 'assertive' : 'polite'}
        >
          <div className="notice-text">
            {scanStatusText(status, p.lang, t)}
            {status.kind === 'done' && (
              <>
                {' '}
                <ScanFigures status={status} lang={p.lang} t={t} onShowSources={p.onShowSources} />
              </>
            )}
            {status.kind === 'scanning' && p.scanProgress && <ScanProgressBar store={p.scanProgress} t={t} />}
          </div>
          <CloseButton label={t('dismissScanNotice')} t={t} onClick={p.onDismissScan} />
        </div>
      )}
      <ProgressNotice store={p.progress} t={t} />
      {exportResult !== null && (
        <div className="notice success" role="status" data-notice="export-result">
          <span className="notice-text">{exportResult}</span>
          <CloseButton label={t('dismissNotice')} t={t} onClick={onDismissResult} />
        </div>
      )}
      {p.exportError !== null && (
        <div className="notice error" role="alert" data-notice="export-error">
          <span className="notice-text">{t('exportFailed', { error: p.exportError })}</span>
          <CloseButton label={t('dismissNotice')} t={t} onClick={p.onDismissError} />
        </div>
      )}
    </div>
  );
}
