// The narrowing picked in the Insights view, above the session list, with a
// button that lifts it.
import { documentLocale, type Language, type Translate } from '../../i18n';
import { parseLocalDay } from '../../insights/figures';
import type { ListFilter } from '../../insights/listFilter';

export function ListFilterNote({ filter, t, lang, onClear }: { filter: ListFilter; t: Translate; lang: Language; onClear: () => void }) {
  if (filter.day === undefined && filter.project === undefined) return null;
  const parts: string[] = [];
  if (filter.day !== undefined) {
    const day = new Intl.DateTimeFormat(documentLocale(lang), { year: 'numeric', month: 'short', day: 'numeric' }).format(parseLocalDay(filter.day));
    parts.push(t('listFilterDay', { day }));
  }
  if (filter.project !== undefined) parts.push(t('listFilterProject', { project: filter.project === '' ? t('unknownProject') : filter.project }));
  return (
    <div className="list-filter-note" role="status" data-list-filter={filter.day ?? filter.project}>
      <span>{parts.join(' · ')}</span>
      <button type="button" className="link-button" data-action="clear-list-filter" onClick={onClear}>
        {t('clearListFilter')}
      </button>
    </div>
  );
}
