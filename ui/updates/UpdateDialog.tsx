// The modal update dialog: the check, the offered release with its notes,
// the download, installation and restart, and failures with "Retry".
import { useEffect, useRef, type ReactNode } from 'react';
import { formatDate, type Language, type Translate } from '../i18n';
import { isBusy, type UpdateState } from './state';
import { ReleasePageLink } from './ReleasePageLink';
import { chooseNotes } from './summary';
import './updates.css';

export interface UpdateDialogProps {
  t: Translate;
  lang: Language;
  state: UpdateState;
  current: string;
  // Markdown to sanitised HTML.
  renderMarkdown: (text: string) => string;
  onDismiss: () => void;
  onInstall: () => void;
  onRetry: () => void;
}

function latestVersion(state: UpdateState, current: string): string | undefined {
  const { dialog } = state;
  if ('summary' in dialog && dialog.summary) return dialog.summary.version;
  if (dialog.kind === 'up-to-date') return current;
  return state.hint?.version;
}

function Spinner() {
  return <span className="update-spinner" aria-hidden="true" />;
}

export function UpdateDialog({ t, lang, state, current, renderMarkdown, onDismiss, onInstall, onRetry }: UpdateDialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const busy = isBusy(state.dialog);
  const busyRef = useRef(busy);
  busyRef.current = busy;

  useEffect(() => {
    box.current?.focus();
  }, []);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape' && !busyRef.current) {
        event.preventDefault();
        onDismiss();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [onDismiss]);

  if (!state.open) return null;
  const { dialog } = state;
  const latest = latestVersion(state, current);

  let body: ReactNode = null;
  let actions: ReactNode = null;
  switch (dialog.kind) {
    case 'idle':
      break;
    case 'checking':
      body = (
        <div className="update-status" role="status">
          <Spinner />
          {t('checkingUpdates')}
        </div>
      );
      break;
    case 'up-to-date':
      body = <p className="update-text">{t('upToDate')}</p>;
      actions = (
        <button type="button" className="btn primary" onClick={onDismiss}>
          {t('close')}
        </button>
      );
      break;
    case 'available': {
      const notes = chooseNotes(dialog.summary, lang);
      const managed = dialog.summary.packageManaged;
      body = (
        <>
          <p className="update-text">{t('updateAvailable', { version: dialog.summary.version })}</p>
          {managed ? <p className="update-text">{t('updateManaged')}</p> : null}
          {dialog.summary.date ? (
            <p className="update-date">{t('updatePublished', { date: formatDate(lang, dialog.summary.date) })}</p>
          ) : null}
          {notes ? (
            <>
              <div className="update-notes-label">{t('updateNotes')}</div>
              <div className="update-notes markdown" dangerouslySetInnerHTML={{ __html: renderMarkdown(notes) }} />
            </>
          ) : null}
        </>
      );
      actions = (
        <>
          <button type="button" className="btn" onClick={onDismiss}>
            {t('updateLater')}
          </button>
          {managed ? (
            <ReleasePageLink t={t} managed={managed} className="btn primary" />
          ) : (
            <button type="button" className="btn primary" onClick={onInstall}>
              {t('updateInstall')}
            </button>
          )}
        </>
      );
      break;
    }
    case 'downloading': {
      const label = t('updateDownloading', { percent: dialog.percent });
      body = (
        <>
          <div className="update-status" role="status">
            {label}
          </div>
          <div
            className="update-progress"
            role="progressbar"
            aria-label={label}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={dialog.percent}
          >
            <div className="update-progress-fill" style={{ width: `${dialog.percent}%` }} />
          </div>
        </>
      );
      break;
    }
    case 'installing':
      body = (
        <div className="update-status" role="status">
          <Spinner />
          {t('updateInstalling')}
        </div>
      );
      break;
    case 'restarting':
      body = (
        <div className="update-status" role="status">
          <Spinner />
          {t('updateRestarting')}
        </div>
      );
      break;
    case 'error':
      body = <div className="update-error">{t('updateFailed', { error: dialog.message })}</div>;
      actions = (
        <>
          <button type="button" className="btn" onClick={onDismiss}>
            {t('close')}
          </button>
          <button type="button" className="btn primary" onClick={onRetry}>
            {t('retry')}
          </button>
        </>
      );
      break;
  }

  return (
    <div className="update-overlay">
      <div
        className="update-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="update-dialog-title"
        tabIndex={-1}
        ref={box}
        data-kind={dialog.kind}
      >
        <header className="update-header">
          <img className="update-logo" src="/logo.png" alt="" width={30} height={30} />
          <h2 id="update-dialog-title">{t('updateDialogTitle')}</h2>
          {busy ? null : (
            <button
              type="button"
              className="update-close"
              aria-label={t('updateCloseAria')}
              title={t('updateCloseAria')}
              onClick={onDismiss}
            >
              <svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
                <path d="M3 3l10 10M13 3L3 13" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" />
              </svg>
            </button>
          )}
        </header>
        {latest ? (
          <div className="update-versions">
            <div className="update-version">
              <div className="update-version-label">{t('currentVersion')}</div>
              <div className="update-version-value">v{current}</div>
            </div>
            <div className="update-arrow" aria-hidden="true">
              →
            </div>
            <div className="update-version">
              <div className="update-version-label">{t('latestVersion')}</div>
              <div className="update-version-value update-latest">v{latest}</div>
            </div>
          </div>
        ) : null}
        <div className="update-body">{body}</div>
        {actions ? <div className="update-actions">{actions}</div> : null}
      </div>
    </div>
  );
}
