// The sidebar card that offers a newer version found by an earlier check, or,
// when the package manager owns the program, points to its release page.
import type { Translate } from '../i18n';
import { ReleasePageLink } from './ReleasePageLink';
import type { UpdateSummary } from './summary';
import './updates.css';

export interface UpdateCardProps {
  t: Translate;
  hint: UpdateSummary;
  current: string;
  busy: boolean;
  onUpdate: () => void;
}

export function UpdateCard({ t, hint, current, busy, onUpdate }: UpdateCardProps) {
  return (
    <div className="update-card" role="status" aria-live="polite">
      <div className="update-card-title">
        <span className="update-dot" aria-hidden="true" />
        <span>{t('updateFound', { version: hint.version })}</span>
      </div>
      <div className="update-card-versions">{t('updateFromTo', { current, latest: hint.version })}</div>
      {hint.packageManaged ? (
        <>
          <div className="update-card-managed">{t('updateManaged')}</div>
          <ReleasePageLink t={t} managed={hint.packageManaged} className="btn primary update-card-action" />
        </>
      ) : (
        <button type="button" className="btn primary update-card-action" disabled={busy} onClick={onUpdate}>
          {t('updateAction')}
        </button>
      )}
    </div>
  );
}
