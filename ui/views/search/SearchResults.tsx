import DOMPurify from 'dompurify';
import { memo, useCallback, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type RefObject } from 'react';
import { useVirtualList } from '../virtual/useVirtualList';
import { VirtualRow } from '../virtual/VirtualRow';
import { agentInfo, isAgentId } from '../../model/session';
import type { Language, Translate } from '../../i18n';
import { hitKey, SEARCH_COUNT_BOUND, SEARCH_LIMIT, SEARCH_MAX_LIMIT, type MessageHit } from './searchState';

export interface HitSession {
  updatedAt: string;
  project: string;
}

// "3 Jan" this year, "3 Jan 2025" another year; empty for a time that is no date.
export function hitDate(iso: string, lang: Language, now: Date = new Date()): string {
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return '';
  const options: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'short' };
  if (at.getFullYear() !== now.getFullYear()) options.year = 'numeric';
  return at.toLocaleDateString(lang === 'zh' ? 'zh-CN' : 'en-GB', options);
}

// The header's count: exact below the limit; at the limit, the core's count
// (bounded: "10,000+" past it), or "100+" until it comes.
export function resultsHeader(query: string, held: number, limit: number, count: number | null, lang: Language, t: Translate): string {
  const number = new Intl.NumberFormat(lang === 'zh' ? 'zh-CN' : 'en-US');
  if (held < limit) return t('resultsFor', { n: held, q: query });
  if (count === null || count < held) return t('resultsMore', { n: number.format(held), q: query });
  if (count > SEARCH_COUNT_BOUND) return t('resultsMore', { n: number.format(SEARCH_COUNT_BOUND), q: query });
  return t('resultsFor', { n: number.format(count), q: query });
}

interface SearchResultsProps {
  query: string;
  hits: readonly MessageHit[];
  inFlight: boolean;
  searching: boolean;
  indexUpdating: boolean;
  // The number of messages of a session, when its summary is known.
  messageCount: (sessionId: string) => number | undefined;
  // A hit's session's last activity and project, when its summary is known.
  sessionOf?: (sessionId: string) => HitSession | undefined;
  // The hits without the limit (to SEARCH_COUNT_BOUND + 1), null until known.
  count?: number | null;
  limit?: number;
  onLoadMore?: () => void;
  // The key of the hit whose message the conversation shows.
  openedHit?: string | null;
  lang: Language;
  indexChanged?: boolean;
  onSearchAgain?: () => void;
  onOpen: (hit: MessageHit) => void;
  onBackToBox: () => void;
  // Where the search box reaches the hits (Down from the box).
  focusRef?: RefObject<HitFocus | null>;
  t: Translate;
}

// "message 140 of 3,200" for a message, "title" for the session's title row.
export function hitPosition(hit: MessageHit, total: number | undefined, lang: Language, t: Translate): string {
  if (hit.messageIndex < 0) return t('hitOnTitle');
  const number = new Intl.NumberFormat(lang === 'zh' ? 'zh-CN' : 'en-US');
  const n = number.format(hit.messageIndex + 1);
  return total === undefined ? t('hitPosition', { n, total: '?' }) : t('hitPosition', { n, total: number.format(total) });
}

// A hit's estimated height until it is drawn and measured (a snippet of up
// to two lines and the meta line).
const HIT_ESTIMATE = 74;
const OVERSCAN_HITS = 6;

// What the search box reaches in the hits: Down from the box focuses the first.
export interface HitFocus {
  focusFirst(): boolean;
}

interface HitButtonProps {
  hit: MessageHit;
  index: number;
  focused: boolean;
  opened: boolean;
  session: HitSession | undefined;
  total: number | undefined;
  lang: Language;
  t: Translate;
  onOpen: (hit: MessageHit) => void;
}

const HitButton = memo(function HitButton({ hit, index, focused, opened, session, total, lang, t, onOpen }: HitButtonProps) {
  const date = session ? hitDate(session.updatedAt, lang) : '';
  return (
    <button
      type="button"
      className={`session-button hit-button${focused ? ' focused' : ''}${opened ? ' opened' : ''}`}
      data-hit-opened={opened || undefined}
      aria-current={focused || undefined}
      data-hit-index={index}
      data-hit-session={hit.sessionId}
      data-hit-message={hit.messageId}
      onClick={() => onOpen(hit)}
    >
      <span className="session-title hit-snippet" dangerouslySetInnerHTML={{ __html: safeSnippet(hit.snippet) }} />
      <span className="hit-meta">
        {date && <span className="hit-date">{date} · </span>}
        {isAgentId(hit.agent) ? agentInfo(hit.agent).label : hit.agent}
        {session?.project ? <span className="hit-project"> · {session.project}</span> : null} · {hit.title}
        <span className="hit-position"> · {hitPosition(hit, total, lang, t)}</span>
      </span>
    </button>
  );
});

// The hits as a virtual list, like the sessions: only those on screen and a
// margin are in the document. Arrows move through them (Up from the first
// returns to the box; the next hit is scrolled into the document before it
// takes the focus), Escape returns to the box, Enter opens a hit like a click.
export const SearchResults = memo(function SearchResults(p: SearchResultsProps) {
  const { t, hits, onBackToBox } = p;
  const keys = useMemo(() => hits.map(hitKey), [hits]);
  const rowsElement = useRef<HTMLDivElement | null>(null);
  const [scrollMargin, setScrollMargin] = useState(0);
  // The hit that has (or is about to take) the focus stays drawn.
  const [focusIndex, setFocusIndex] = useState<number | null>(null);
  const wantFocus = useRef<number | null>(null);
  const pinned = useMemo(() => (focusIndex === null || focusIndex >= hits.length ? [] : [focusIndex]), [focusIndex, hits.length]);
  const estimateSize = useCallback(() => HIT_ESTIMATE, []);

  // The header and notes scroll with the hits; the rows start below them
  // (the list is positioned, so it is the rows' offset parent).
  useLayoutEffect(() => {
    const margin = rowsElement.current?.offsetTop ?? 0;
    if (margin !== scrollMargin) setScrollMargin(margin);
  });

  const virtualizer = useVirtualList({ keys, rowsElement, scroller: '.session-list', estimateSize, overscan: OVERSCAN_HITS, pinned, scrollMargin });

  const focusHit = useCallback(
    (index: number) => {
      wantFocus.current = index;
      setFocusIndex(index);
      const button = rowsElement.current?.querySelector<HTMLButtonElement>(`.hit-button[data-hit-index="${index}"]`);
      if (button) {
        wantFocus.current = null;
        button.focus();
      }
      virtualizer.scrollToIndex(index, { align: 'auto' });
    },
    [virtualizer],
  );
  // A hit asked for before it was drawn takes the focus once it is.
  useLayoutEffect(() => {
    const index = wantFocus.current;
    if (index === null) return;
    const button = rowsElement.current?.querySelector<HTMLButtonElement>(`.hit-button[data-hit-index="${index}"]`);
    if (button) {
      wantFocus.current = null;
      button.focus();
    }
  });
  // New hits start from the box again.
  useEffect(() => {
    wantFocus.current = null;
    setFocusIndex(null);
  }, [hits]);

  const focusRef = p.focusRef;
  useImperativeHandle(focusRef, () => ({
    focusFirst() {
      if (hits.length === 0) return false;
      focusHit(0);
      return true;
    },
  }), [hits.length, focusHit]);

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    const current = (event.target as HTMLElement).closest<HTMLButtonElement>('.hit-button');
    if (!current) return;
    const at = Number(current.dataset.hitIndex);
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const next = at + (event.key === 'ArrowDown' ? 1 : -1);
      if (next < 0) {
        setFocusIndex(null);
        onBackToBox();
      } else {
        focusHit(Math.min(next, hits.length - 1));
      }
    } else if (event.key === 'Escape') {
      // Not the window's Escape, which would clear the query.
      event.preventDefault();
      event.stopPropagation();
      setFocusIndex(null);
      onBackToBox();
    }
  };

  const items = virtualizer.getVirtualItems();
  return (
    <section
      className="search-results"
      onKeyDown={onKeyDown}
      onFocus={(event) => {
        // Tab and the mouse focus hits too: the focused row is the one drawn as focused.
        const button = (event.target as HTMLElement).closest<HTMLButtonElement>('.hit-button');
        if (button) setFocusIndex(Number(button.dataset.hitIndex));
      }}
    >
      <h2 className="project-header" aria-live="polite">
        {p.searching ? t('searching') : resultsHeader(p.query, hits.length, p.limit ?? SEARCH_LIMIT, p.count ?? null, p.lang, t)}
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
      <div className="virtual-rows hit-rows" ref={rowsElement} style={{ height: virtualizer.getTotalSize() }} data-rows={hits.length} data-drawn={items.length}>
        {items.map((item) => {
          const hit = hits[item.index];
          return (
            <VirtualRow key={item.key} item={item} measure={virtualizer.measureElement} offset={scrollMargin}>
              <HitButton hit={hit} index={item.index} focused={item.index === focusIndex} opened={p.openedHit === keys[item.index]} session={p.sessionOf?.(hit.sessionId)} total={p.messageCount(hit.sessionId)} lang={p.lang} t={t} onOpen={p.onOpen} />
            </VirtualRow>
          );
        })}
      </div>
      {!p.inFlight && !p.searching && hits.length === 0 && <p className="list-note">{t('noMatches')}</p>}
      {p.onLoadMore && hits.length >= (p.limit ?? SEARCH_LIMIT) && (p.limit ?? SEARCH_LIMIT) < SEARCH_MAX_LIMIT && (p.count === null || p.count === undefined || p.count > hits.length) && (
        <button type="button" className="link-button load-more" data-action="load-more" disabled={p.inFlight} onClick={p.onLoadMore}>
          {t('loadMore')}
        </button>
      )}
    </section>
  );
});

// Snippets are HTML made safe by the core (escaped text with <mark> around
// matches); they are still passed through the sanitiser keeping only <mark>,
// so a fault there cannot put log content into the page as markup.
export function safeSnippet(snippet: string): string {
  return DOMPurify.sanitize(snippet, { ALLOWED_TAGS: ['mark'], ALLOWED_ATTR: [] }) as unknown as string;
}
