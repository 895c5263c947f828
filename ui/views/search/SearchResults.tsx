// Search hits in the sidebar while a query is typed. Snippets are HTML made
// safe by the core (escaped text with <mark> around matches); they are still
// passed through the sanitiser keeping only <mark>, so a fault there cannot
// put log content into the page as markup.
export function safeSnippet(snippet: string): string {
  return DOMPurify.sanitize(snippet, { ALLOWED_TAGS: ['mark'], ALLOWED_ATTR: [] }) as unknown as string;
}
import DOMPurify from 'dompurify';
import { memo } from 'react';
import { agentInfo, isAgentId } from '../../model/session';
import type { Translate } from '../../i18n';
import { hitKey, type MessageHit } from './searchState';

interface SearchResultsProps {
  query: string;
  hits: readonly MessageHit[];
  inFlight: boolean;
  indexUpdating: boolean;
  indexChanged?: boolean;
  onSearchAgain?: () => void;
  onOpen: (hit: MessageHit) => void;
  t: Translate;
}

export const SearchResults = memo(function SearchResults({ query, hits, inFlight, indexUpdating, indexChanged, onSearchAgain, onOpen, t }: SearchResultsProps) {
  return (
    <section className="search-results">
      <h2 className="project-header">{t('resultsFor', { n: hits.length, q: query })}</h2>
      {indexUpdating && <p className="list-note index-note">{t('indexUpdating')}</p>}
      {indexChanged && !indexUpdating && (
        <p className="list-note index-note index-changed" role="status">
          {t('indexChanged')}{' '}
          <button type="button" className="link-button" data-action="search-again" onClick={onSearchAgain}>
            {t('searchAgain')}
          </button>
        </p>
      )}
      {hits.map((hit) => (
        <button key={hitKey(hit)} type="button" className="session-button hit-button" data-hit-session={hit.sessionId} data-hit-message={hit.messageId} onClick={() => onOpen(hit)}>
          <span className="session-title hit-snippet" dangerouslySetInnerHTML={{ __html: safeSnippet(hit.snippet) }} />
          <span className="hit-meta">
            {isAgentId(hit.agent) ? agentInfo(hit.agent).label : hit.agent} · {hit.title}
          </span>
        </button>
      ))}
      {!inFlight && hits.length === 0 && <p className="list-note">{t('noMatches')}</p>}
    </section>
  );
});
