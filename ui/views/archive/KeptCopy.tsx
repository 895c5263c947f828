// How a session whose log file is gone shows: a mark in the list and a
// notice in the conversation's header, both with the date it was found gone.
import { formatDate, type Language, type Translate } from '../../i18n';

export function KeptCopyMark({ removedAt, lang, t }: { removedAt: string; lang: Language; t: Translate }) {
  const text = t('keptCopyMark', { date: formatDate(lang, removedAt) });
  return (
    <span className="kept-mark" title={text} aria-label={text} role="img" data-kept-copy="">
      <svg viewBox="0 0 16 16" width="12" height="12" aria-hidden="true" focusable="false">
        <rect x="2" y="3" width="12" height="3" rx="1" fill="none" stroke="currentColor" strokeWidth="1.4" />
        <path d="M3 6v6.5a1 1 0 0 0 1 1h8a1 1 0 0 0 1-1V6M6.5 9h3" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" />
      </svg>
    </span>
  );
}

export function KeptCopyNotice({ removedAt, lang, t }: { removedAt: string; lang: Language; t: Translate }) {
  return (
    <div className="kept-notice" role="note" data-notice="kept-copy">
      <KeptCopyMark removedAt={removedAt} lang={lang} t={t} />
      <span>{t('keptCopyNotice', { date: formatDate(lang, removedAt) })}</span>
    </div>
  );
}
