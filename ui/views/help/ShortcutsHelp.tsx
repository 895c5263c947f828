// The list of keyboard shortcuts `?` opens.
import type { Translate } from '../../i18n';
import { Dialog } from '../dialog/Dialog';
import { SHORTCUT_GROUPS } from './shortcuts';
import './help.css';

export function ShortcutsHelp({ t, onClose }: { t: Translate; onClose: () => void }) {
  return (
    <Dialog
      name="shortcuts"
      title={t('shortcutsTitle')}
      onClose={onClose}
      className="shortcuts-help"
      actions={
        <button type="button" className="btn primary" onClick={onClose}>
          {t('close')}
        </button>
      }
    >
      {SHORTCUT_GROUPS.map((group) => (
        <section key={group.title} className="shortcut-group">
          <h3>{t(group.title)}</h3>
          <dl>
            {group.rows.map((row) => (
              <div key={row.does} className="shortcut-row" data-shortcut={row.keys.join(' ')}>
                <dt>
                  {row.keys.map((key, i) => (
                    <span key={key}>
                      {i > 0 && ' / '}
                      <kbd>{key}</kbd>
                    </span>
                  ))}
                </dt>
                <dd>{t(row.does)}</dd>
              </div>
            ))}
          </dl>
        </section>
      ))}
    </Dialog>
  );
}
