import DOMPurify from 'dompurify';
import { memo, type KeyboardEvent } from 'react';
import { agentInfo, isAgentId } from '../../model/session';
import type { Language, Translate } from '../../i18n';
import { hitKey, type MessageHit } from './searchState';

interface SearchResultsProps {
  query: string;
  hits: readonly MessageHit[];
  inFlight: boolean;
  searching: boolean;
  indexUpdating: boolean;
  // The number of messages of a session, when its summary is known.
  messageCount: (sessionId: string) => number | undefined;
  lang: Language;
  indexChanged?: boolean;
  onSearchAgain?: () => void;
  onOpen: (hit: MessageHit) => void;
  onBackToBox: () => void;
  t: Translate;
}

// "message 140 of 3,200" for a message, "title" for the session's title row.
export function hitPosition(hit: MessageHit, total: number | undefined, lang: Language, t: Translate): string {
  if (hit.messageIndex < 0) return t('hitOnTitle');
  const number = new Intl.NumberFormat(lang === 'zh' ? 'zh-CN' : 'en-US');
  const n = number.format(hit.messageIndex + 1);
  return total === undefined ? t('hitPosition', { n, total: '?' }) : t('hitPosition', { n, total: number.format(total) });
}

// Arrows move through the hits (Up from the first returns to the box),
// Escape returns to the box, Enter opens the hit like a click.
function moveThroughHits(event: KeyboardEvent<HTMLElement>, onBackToBox: () => void) {
  const current = (event.target as HTMLElement).closest<HTMLButtonElement>('.hit-button');
  if (!current) return;
  const buttons = Array.from(event.currentTarget.querySelectorAll<HTMLButtonElement>('.hit-button'));
  const at = buttons.indexOf(current);
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    event.preventDefault();
    const next = at + (event.key === 'ArrowDown' ? 1 : -1);
    if (next < 0) onBackToBox();
    else buttons[Math.min(next, buttons.length - 1)]?.focus();
  } else if (event.key === 'Escape') {
    // Not the window's Escape, which would clear the query.
    event.preventDefault();
    event.stopPropagation();
    onBackToBox();
  }
}

export const SearchResults = memo(function SearchResults(p: SearchResultsProps) {
  const { t } = p;
  return (
    <section className="search-results" onKeyDown={(e) => moveThroughHits(e, p.onBackToBox)}>
      <h2 className="project-header" aria-live="polite">
        {p.searching ? t('searching') : t('resultsFor', { n: p.hits.length, q: p.query })}
      </h2>
      {p.indexUpdating && <p className="list-note index-note">{t('indexUpdating')}</p>}
      {p.indexChanged && !p.indexUpdating && (
        <p className="list-note index-note index-changed" role="status">
          {t('indexChanged')}{' '}
          <button type="button" className="link-button" data-action="search-again" onClick={p.onSearchAgain}>
            {t('searchAgain')}
          </button>
        </p>
      )}
      {p.hits.map((hit) => (
        <button key={hitKey(hit)} type="button" className="session-button hit-button" data-hit-session={hit.sessionId} data-hit-message={hit.messageId} onClick={() => p.onOpen(hit)}>
          <span className="session-title hit-snippet" dangerouslySetInnerHTML={{ __html: safeSnippet(hit.snippet) }} />
          <span className="hit-meta">
            {isAgentId(hit.agent) ? agentInfo(hit.agent).label : hit.agent} · {hit.title}
            <span className="hit-position"> · {hitPosition(hit, p.messageCount(hit.sessionId), p.lang, t)}</span>
          </span>
        </button>
      ))}
      {!p.inFlight && !p.searching && p.hits.length === 0 && <p className="list-note">{t('noMatches')}</p>}
    </section>
  );
});

// Snippets are HTML made safe by the core (escaped text with <mark> around
// matches); they are still passed through the sanitiser keeping only <mark>,
// so a fault there cannot put log content into the page as markup.
export function safeSnippet(snippet: string): string {
  return DOMPurify.sanitize(snippet, { ALLOWED_TAGS: ['mark'], ALLOWED_ATTR: [] }) as unknown as string;
}
