// What the core read from the search box: each filter as a chip that
// removes it from the text, and what it could not read, under the box; and
// the "?" beside the box that lists the syntax.
import { memo, useEffect, useRef, useState } from 'react';
import type { MessageKey, Translate } from '../../i18n';
import { withoutFilter, type QueryFilter, type QuerySyntax } from './searchState';

const CHIP_KEYS: Record<string, MessageKey> = {
  agent: 'chipAgent',
  project: 'chipProject',
  role: 'chipRole',
  after: 'chipAfter',
  before: 'chipBefore',
  is: 'chipIs',
  tool: 'chipTool',
  model: 'chipModel',
};

const ERROR_KEYS: Record<string, MessageKey> = {
  unknownAgent: 'queryUnknownAgent',
  unknownRole: 'queryUnknownRole',
  badDate: 'queryBadDate',
  unknownIs: 'queryUnknownIs',
  emptyValue: 'queryEmptyValue',
  excludedFilter: 'queryExcludedFilter',
  onlyExcluded: 'queryOnlyExcluded',
};

export function chipText(filter: QueryFilter, t: Translate): string {
  const key = CHIP_KEYS[filter.key];
  const label = filter.key === 'is' && filter.value === 'error' ? t('chipFailedCalls') : filter.label;
  return key ? `${t(key)}: ${label}` : `${filter.key}: ${label}`;
}

interface QueryChipsProps {
  query: string;
  syntax: QuerySyntax | null;
  onQuery: (query: string) => void;
  t: Translate;
}

export const QueryChips = memo(function QueryChips({ query, syntax, onQuery, t }: QueryChipsProps) {
  if (!syntax || (syntax.filters.length === 0 && syntax.errors.length === 0)) return null;
  return (
    <div className="query-chips">
      {syntax.filters.length > 0 && (
        <ul className="query-chip-list">
          {syntax.filters.map((filter, i) => {
            const text = chipText(filter, t);
            return (
              <li key={`${filter.key}:${filter.text}:${i}`} className="query-chip" data-filter-key={filter.key} data-filter-value={filter.value}>
                <span>{text}</span>
                <button type="button" className="query-chip-remove" aria-label={t('chipRemove', { label: text })} onClick={() => onQuery(withoutFilter(query, filter))}>
                  ×
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {syntax.errors.map((error, i) => {
        const key = ERROR_KEYS[error.kind];
        return (
          <p key={`${error.kind}:${i}`} className="query-error" role="alert" data-error-kind={error.kind}>
            {key ? t(key, { v: error.value }) : error.text}
          </p>
        );
      })}
    </div>
  );
});

// Example, then what it does.
const HELP_ROWS: readonly (readonly [string, MessageKey])[] = [
  ['grep foo', 'searchHelpWords'],
  ['"exit code 137"', 'searchHelpPhrase'],
  ['-flaky', 'searchHelpExclude'],
  ['agent:claude', 'searchHelpAgent'],
  ['project:"proj gamma"', 'searchHelpProject'],
  ['role:user', 'searchHelpRole'],
  ['after:2025-06-01 before:2025-07-01', 'searchHelpDates'],
  ['is:error', 'searchHelpError'],
  ['tool:Bash', 'searchHelpTool'],
  ['model:sonnet', 'searchHelpModel'],
];

export const SearchHelp = memo(function SearchHelp({ t }: { t: Translate }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement | null>(null);
  // Closes on Escape and on a click outside, like a menu.
  useEffect(() => {
    if (!open) return;
    const close = (event: Event) => {
      if (event instanceof KeyboardEvent ? event.key === 'Escape' : !box.current?.contains(event.target as Node)) setOpen(false);
    };
    window.addEventListener('keydown', close, true);
    window.addEventListener('mousedown', close, true);
    return () => {
      window.removeEventListener('keydown', close, true);
      window.removeEventListener('mousedown', close, true);
    };
  }, [open]);
  return (
    <div className="search-help" ref={box}>
      <button type="button" className="search-help-button" aria-label={t('searchHelpAria')} title={t('searchHelpAria')} aria-expanded={open} onClick={() => setOpen(!open)}>
        ?
      </button>
      {open && (
        <div className="search-help-panel" role="dialog" aria-label={t('searchHelpAria')}>
          <table>
            <tbody>
              {HELP_ROWS.map(([example, key]) => (
                <tr key={key}>
                  <td><code>{example}</code></td>
                  <td>{t(key)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
});
