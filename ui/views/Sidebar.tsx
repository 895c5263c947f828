// The sidebar: brand, search box, agent chips, the session list (project
// groups, or search results while a query is typed) and the footer.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from 'react';
import { useScrollAnchor } from '../live/useScrollAnchor';
import { agentNames } from '../model/agents';
import { agentInfo, isAgentId, type AgentId, type SessionSummaryRow } from '../model/session';
import { formatDate, type Language, type Translate } from '../i18n';
import { markMilestone } from '../milestones';
import { AgentIcon } from './agents/AgentIcon';
import type { AgentFilter, BrowseView } from './browse';
import type { MessageHit, QuerySyntax, SearchControls as SearchControlValues } from './search/searchState';
import { SearchControls } from './search/SearchControls';
import { SearchResults, type HitFocus, type HitSession } from './search/SearchResults';
import { QueryChips, SearchHelp } from './search/QueryChips';
import { useVirtualList, type ListPlace } from './virtual/useVirtualList';
import { VirtualRow } from './virtual/VirtualRow';
import { KeptCopyMark } from './archive/KeptCopy';
import type { MenuPlace } from './archive/SessionMenu';

export function projectLabel(project: string, t: Translate): string {
  return project === 'Unknown project' ? t('unknownProject') : project;
}

export function AgentBadge({ agent, size, full }: { agent: string; size: number; full?: boolean }) {
  const info = isAgentId(agent) ? agentInfo(agent) : undefined;
  return (
    <span className="agent-badge">
      <AgentIcon agent={agent} size={size} />
      <span>{info ? (full ? info.label : info.short) : agent}</span>
    </span>
  );
}

interface ChipsProps {
  chips: readonly AgentId[];
  known: ReadonlySet<string>;
  filter: AgentFilter;
  onFilter: (filter: AgentFilter) => void;
  t: Translate;
  lang: Language;
}

// The number of chip rows shown before the rest fold behind "more".
const CHIP_ROWS = 2;

// The rows the row's buttons sit in, by their distinct offsets from the top.
function rowTops(buttons: readonly HTMLElement[]): number[] {
  return [...new Set(buttons.map((b) => b.offsetTop))].sort((a, b) => a - b);
}

export const AgentChips = memo(function AgentChips({ chips, known, filter, onFilter, t, lang }: ChipsProps) {
  const rowRef = useRef<HTMLDivElement>(null);
  const [expanded, setExpanded] = useState(false);
  // How many chips fit in two rows beside the "more" control; null while the
  // whole row is drawn to be measured.
  const [fit, setFit] = useState<number | null>(null);
  const [width, setWidth] = useState(0);
  const key = chips.join(' ');

  useEffect(() => {
    const row = rowRef.current;
    if (!row || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWidth(Math.round(row.clientWidth)));
    observer.observe(row);
    return () => observer.disconnect();
  }, []);
  // A new set of chips or a new width is measured again.
  useLayoutEffect(() => setFit(null), [key, width]);
  useLayoutEffect(() => {
    const row = rowRef.current;
    if (!row || expanded) return;
    const buttons = Array.from(row.querySelectorAll<HTMLElement>(':scope > button'));
    const tops = rowTops(buttons);
    if (fit === null) {
      if (tops.length <= CHIP_ROWS) return;
      // Buttons are "All", the chips; the first in the third row and the one
      // before it make room for the control.
      const firstBelow = buttons.findIndex((b) => b.offsetTop >= tops[CHIP_ROWS]);
      setFit(Math.max(0, firstBelow - 2));
    } else if (fit > 0 && tops.length > CHIP_ROWS) {
      // The control itself still wrapped: one chip fewer.
      setFit(fit - 1);
    }
  }, [fit, expanded, key]);

  let shown: readonly AgentId[] = chips;
  const folded = !expanded && fit !== null && fit < chips.length;
  if (folded) {
    shown = chips.slice(0, fit);
    // The chip that filters stays in view.
    if (filter !== 'all' && chips.includes(filter) && !shown.includes(filter)) shown = [...shown.slice(0, Math.max(0, fit - 1)), filter];
  }
  const hidden = chips.length - shown.length;

  return (
    <div className="chip-row" role="group" aria-label={t('filterAria')} ref={rowRef}>
      <button type="button" className={`chip${filter === 'all' ? ' pressed' : ''}`} aria-pressed={filter === 'all'} onClick={() => onFilter('all')}>
        {t('allAgents')}
      </button>
      {shown.map((id) => {
        const info = agentNames(agentInfo(id), lang);
        const detected = known.has(id);
        return (
          <button
            key={id}
            type="button"
            className={`chip agent-chip${filter === id ? ' pressed' : ''}${detected ? '' : ' muted'}`}
            aria-pressed={filter === id}
            title={detected ? info.label : `${info.label} · ${t('notDetected')}`}
            data-agent={id}
            onClick={() => onFilter(id)}
          >
            <AgentIcon agent={id} size={14} muted={!detected} />
            <span>{info.short}</span>
          </button>
        );
      })}
      {folded && hidden > 0 ? (
        <button type="button" className="chip chip-more" aria-expanded={false} onClick={() => setExpanded(true)}>
          {t('chipsMore', { n: hidden })}
        </button>
      ) : null}
      {expanded ? (
        <button type="button" className="chip chip-more" aria-expanded={true} onClick={() => { setExpanded(false); setFit(null); }}>
          {t('chipsLess')}
        </button>
      ) : null}
    </div>
  );
});

interface SessionButtonProps {
  summary: SessionSummaryRow;
  selected: boolean;
  lang: Language;
  t: Translate;
  onSelect: (id: string) => void;
  onMenu?: (place: MenuPlace) => void;
}

const SessionButton = memo(function SessionButton({ summary, selected, lang, t, onSelect, onMenu }: SessionButtonProps) {
  return (
    <button
      type="button"
      className={`session-button${selected ? ' selected' : ''}`}
      data-session-id={summary.id}
      data-removed={summary.removedAt !== undefined ? '' : undefined}
      aria-current={selected ? 'true' : undefined}
      onClick={() => onSelect(summary.id)}
      onContextMenu={
        onMenu &&
        ((event) => {
          event.preventDefault();
          onMenu({ sessionId: summary.id, x: event.clientX, y: event.clientY });
        })
      }
    >
      <span className="session-title">{summary.title}</span>
      <span className="session-meta">
        <AgentBadge agent={summary.agent} size={13} />
        <span>
          {formatDate(lang, summary.updatedAt, { brief: true })} · {t('msgs', { n: summary.messageCount })}
        </span>
        {summary.removedAt !== undefined && <KeptCopyMark removedAt={summary.removedAt} lang={lang} t={t} />}
      </span>
    </button>
  );
});

// Estimated row heights until a row is drawn and measured, as the style
// sheet lays them out: a header (its margins inside the row), and a session
// with a one-line title (two-line titles are measured taller). A row that
// measures as estimated moves nothing, so drawing new rows (a filter, a
// scroll) needs no second pass over the list.
const HEADER_ESTIMATE = 37;
const SESSION_ESTIMATE = 62;
const OVERSCAN_ROWS = 8;

// Where the list was scrolled to, kept by the sidebar while search results
// take the list's place, so that clearing the query comes back to it.
export type ListMemory = ListPlace;

interface SessionListProps {
  view: BrowseView;
  // The snapshot is still on its way: neither rows nor "no sessions" yet.
  loading: boolean;
  selectedId: string | null;
  lang: Language;
  t: Translate;
  onSelect: (id: string) => void;
  onMenu?: (place: MenuPlace) => void;
  memory: ListMemory;
}

// The project groups as one virtual list of header and session rows: only
// the rows on screen and a margin are in the document, at any archive size.
export const SessionList = memo(function SessionList({ view, loading, selectedId, lang, t, onSelect, onMenu, memory }: SessionListProps) {
  const { rows, keys } = view;
  const selectedRow = selectedId === null ? undefined : view.rowOf(selectedId);
  const pinned = useMemo(() => (selectedRow === undefined ? [] : [selectedRow]), [selectedRow]);
  const estimateSize = useCallback((i: number) => (rows[i]?.kind === 'header' ? HEADER_ESTIMATE : SESSION_ESTIMATE), [rows]);
  const rowsElement = useRef<HTMLDivElement | null>(null);
  const virtualizer = useVirtualList({
    keys,
    rowsElement,
    scroller: '.session-list',
    estimateSize,
    overscan: OVERSCAN_ROWS,
    pinned,
    memory,
  });

  // A new selection (from the keyboard, or moved by the scan) is brought into
  // view; new rows or another filter leave the reader where they are.
  const shownSelection = useRef(selectedId);
  useEffect(() => {
    if (shownSelection.current === selectedId) return;
    shownSelection.current = selectedId;
    if (selectedRow !== undefined) virtualizer.scrollToIndex(selectedRow, { align: 'auto' });
  }, [selectedId, selectedRow, virtualizer]);

  const anyRows = rows.length > 0;
  useLayoutEffect(() => {
    if (anyRows) markMilestone('list-drawn');
  }, [anyRows]);

  if (!anyRows) return <p className="list-note">{t(loading ? 'loadingSessions' : 'noSessions')}</p>;
  const items = virtualizer.getVirtualItems();
  return (
    <div
      className="virtual-rows"
      ref={rowsElement}
      style={{ height: virtualizer.getTotalSize() }}
      data-rows={rows.length}
      data-sessions={view.filtered.length}
      data-drawn={items.length}
    >
      {items.map((item) => {
        const row = rows[item.index];
        return (
          <VirtualRow key={item.key} item={item} measure={virtualizer.measureElement}>
            {row.kind === 'header' ? (
              <h2 className="project-header">
                {projectLabel(row.project, t)} · {row.count}
              </h2>
            ) : (
              <SessionButton summary={row.summary} selected={row.summary.id === selectedId} lang={lang} t={t} onSelect={onSelect} onMenu={onMenu} />
            )}
          </VirtualRow>
        );
      })}
    </div>
  );
});

// The search box, its controls and its hits.
export interface SidebarSearch {
  input: RefObject<HTMLInputElement | null>;
  query: string;
  onQuery: (query: string) => void;
  controls: SearchControlValues;
  onControls: (controls: SearchControlValues) => void;
  hits: readonly MessageHit[];
  inFlight: boolean;
  searching: boolean;
  // A scan is storing sessions: the hits may not have them yet.
  indexUpdating: boolean;
  // The index changed since the hits were found (the live archive stored news).
  indexChanged?: boolean;
  onSearchAgain?: () => void;
  onOpenHit: (hit: MessageHit) => void;
  messageCount: (sessionId: string) => number | undefined;
  sessionOf?: (sessionId: string) => HitSession | undefined;
  // The core's reading of the query (chips, errors) and the honest count.
  syntax?: QuerySyntax | null;
  count?: number | null;
  limit?: number;
  onLoadMore?: () => void;
  // The hit opened last, and walking on from it (false when there is nowhere to go).
  openedHit?: string | null;
  onStepHit?: (step: 1 | -1) => boolean;
}

// The agent chips above the list.
export interface SidebarAgents {
  chips: ChipsProps['chips'];
  known: ReadonlySet<string>;
  filter: AgentFilter;
  onFilter: (filter: AgentFilter) => void;
}

// The session list.
export interface SidebarList {
  view: BrowseView;
  // The cached list has not arrived yet.
  loading: boolean;
  selectedId: string | null;
  onSelect: (id: string) => void;
  // The context menu of a session row.
  onMenu?: (place: MenuPlace) => void;
  // A narrowing picked in the Insights view, shown above the list.
  filterNote?: ReactNode;
}

export interface SidebarFooter {
  version: string;
  link: ReactNode;
  updateCard: ReactNode;
}

export interface SidebarProps {
  t: Translate;
  lang: Language;
  search: SidebarSearch;
  agents: SidebarAgents;
  list: SidebarList;
  footer: SidebarFooter;
}

export function Sidebar({ t, lang, search, agents, list, footer }: SidebarProps) {
  const trimmed = search.query.trim();
  const [memory] = useState<ListMemory>(() => ({ anchor: null }));
  const hitFocus = useRef<HitFocus | null>(null);
  // The list reorders as sessions grow; what is under the pointer stays put.
  const listElement = useRef<HTMLElement | null>(null);
  useScrollAnchor(listElement, list.view, list.selectedId);
  return (
    <aside className="sidebar">
      <div className="brand">
        <div className="brand-row">
          <img className="brand-logo" src="/logo.png" srcSet="/logo.png 1x, /logo@2x.png 2x" alt="" width={28} height={28} />
          <h1 className="brand-name">Threadkeep</h1>
        </div>
        <p className="tagline">{t('tagline')}</p>
      </div>
      <div className="search-box">
        <input
          ref={search.input}
          type="text"
          className="search-input"
          placeholder={t('searchPlaceholder')}
          aria-label={t('searchAria')}
          value={search.query}
          onChange={(e) => search.onQuery(e.target.value)}
          onKeyDown={(e) => {
            // Enter opens the next hit, Shift+Enter the one before.
            if (e.key === 'Enter' && trimmed !== '' && search.onStepHit?.(e.shiftKey ? -1 : 1)) {
              e.preventDefault();
              return;
            }
            // Down from the box moves into the hits.
            if (e.key !== 'ArrowDown' || trimmed === '') return;
            if (hitFocus.current?.focusFirst()) e.preventDefault();
          }}
        />
        <SearchHelp t={t} />
        {trimmed !== '' && <QueryChips query={search.query} syntax={search.syntax ?? null} onQuery={search.onQuery} t={t} />}
        {trimmed !== '' && <SearchControls controls={search.controls} syntax={search.syntax ?? null} known={agents.known} onChange={search.onControls} t={t} />}
      </div>
      <AgentChips chips={agents.chips} known={agents.known} filter={agents.filter} onFilter={agents.onFilter} t={t} lang={lang} />
      {list.filterNote ?? null}
      <nav className="session-list" ref={listElement} aria-busy={list.loading || undefined}>
        {trimmed === '' ? (
          <SessionList
            view={list.view}
            loading={list.loading}
            selectedId={list.selectedId}
            lang={lang}
            t={t}
            onSelect={list.onSelect}
            onMenu={list.onMenu}
            memory={memory}
          />
        ) : (
          <SearchResults
            query={trimmed}
            hits={search.hits}
            inFlight={search.inFlight}
            searching={search.searching}
            indexUpdating={search.indexUpdating}
            messageCount={search.messageCount}
            sessionOf={search.sessionOf}
            count={search.count ?? null}
            limit={search.limit}
            onLoadMore={search.onLoadMore}
            openedHit={search.openedHit ?? null}
            lang={lang}
            indexChanged={search.indexChanged ?? false}
            onSearchAgain={search.onSearchAgain}
            onOpen={search.onOpenHit}
            onBackToBox={() => search.input.current?.focus()}
            focusRef={hitFocus}
            t={t}
          />
        )}
      </nav>
      <footer className="sidebar-footer">
        <div className="footer-row">
          <span className="version">v{footer.version}</span>
          {footer.link}
        </div>
        {footer.updateCard}
      </footer>
    </aside>
  );
}
