// The sidebar card that offers a newer version found by an earlier check.
import type { Translate } from '../i18n';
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
      <button type="button" className="btn primary update-card-action" disabled={busy} onClick={onUpdate}>
        {t('updateAction')}
      </button>
    </div>
  );
}
