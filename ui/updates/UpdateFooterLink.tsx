// "Check for updates" in the sidebar's footer; off while the dialog is busy.
import type { Translate } from '../i18n';

export interface UpdateFooterLinkProps {
  t: Translate;
  busy: boolean;
  onCheck: () => void;
}

export function UpdateFooterLink({ t, busy, onCheck }: UpdateFooterLinkProps) {
  return (
    <button type="button" className="link-button update-check" disabled={busy} onClick={onCheck}>
      {t('checkUpdates')}
    </button>
  );
}
