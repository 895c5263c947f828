// The sidebar: brand, search box, agent chips, the session list (project
// groups, or search results while a query is typed) and the footer.
import { memo, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { useScrollAnchor } from '../live/useScrollAnchor';
import { agentInfo, isAgentId, type AgentId, type SessionSummaryRow } from '../model/session';
import { formatDate, type Language, type Translate } from '../i18n';
import { AgentIcon } from './agents/AgentIcon';
import type { AgentFilter, ProjectGroup } from './browse';
import type { MessageHit, SearchControls as SearchControlValues } from './search/searchState';
import { SearchControls } from './search/SearchControls';
import { SearchResults } from './search/SearchResults';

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
}

// The number of chip rows shown before the rest fold behind "more".
const CHIP_ROWS = 2;

// The rows the row's buttons sit in, by their distinct offsets from the top.
function rowTops(buttons: readonly HTMLElement[]): number[] {
  return [...new Set(buttons.map((b) => b.offsetTop))].sort((a, b) => a - b);
}

export const AgentChips = memo(function AgentChips({ chips, known, filter, onFilter, t }: ChipsProps) {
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
        const info = agentInfo(id);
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
}

const SessionButton = memo(function SessionButton({ summary, selected, lang, t, onSelect }: SessionButtonProps) {
  return (
    <button
      type="button"
      className={`session-button${selected ? ' selected' : ''}`}
      data-session-id={summary.id}
      aria-current={selected ? 'true' : undefined}
      onClick={() => onSelect(summary.id)}
    >
      <span className="session-title">{summary.title}</span>
      <span className="session-meta">
        <AgentBadge agent={summary.agent} size={13} />
        <span>
          {formatDate(lang, summary.updatedAt)} · {t('msgs', { n: summary.messageCount })}
        </span>
      </span>
    </button>
  );
});

interface SessionGroupsProps {
  groups: readonly ProjectGroup[];
  selectedId: string | null;
  lang: Language;
  t: Translate;
  onSelect: (id: string) => void;
}

// A long list draws its first screenful at once and the rest in the next
// task, so thousands of rows do not hold back the rows one sees; every row is
// there once the list settles. The rest goes in one step: styling it in
// several costs more, since each step restyles what is already there.
const FIRST_ROWS = 60;

function useRowBudget(total: number): number {
  const [whole, setWhole] = useState(false);
  useEffect(() => {
    if (whole || total <= FIRST_ROWS) return;
    const timer = setTimeout(() => setWhole(true), 0);
    return () => clearTimeout(timer);
  }, [whole, total]);
  return whole ? total : FIRST_ROWS;
}

export const SessionGroups = memo(function SessionGroups({ groups, selectedId, lang, t, onSelect }: SessionGroupsProps) {
  let total = 0;
  for (const group of groups) total += group.sessions.length;
  let left = useRowBudget(total);
  if (groups.length === 0) return <p className="list-note">{t('noSessions')}</p>;
  const drawn: ReactNode[] = [];
  for (const group of groups) {
    if (left <= 0) break;
    const rows = left >= group.sessions.length ? group.sessions : group.sessions.slice(0, left);
    left -= rows.length;
    drawn.push(
      <section key={group.project} className="project-group">
        <h2 className="project-header">
          {projectLabel(group.project, t)} · {group.sessions.length}
        </h2>
        {rows.map((s) => (
          <SessionButton key={s.id} summary={s} selected={s.id === selectedId} lang={lang} t={t} onSelect={onSelect} />
        ))}
      </section>,
    );
  }
  return <>{drawn}</>;
});

export interface SidebarProps {
  t: Translate;
  lang: Language;
  searchInput: RefObject<HTMLInputElement | null>;
  query: string;
  onQuery: (query: string) => void;
  chips: ChipsProps['chips'];
  known: ReadonlySet<string>;
  filter: AgentFilter;
  onFilter: (filter: AgentFilter) => void;
  groups: readonly ProjectGroup[];
  selectedId: string | null;
  onSelect: (id: string) => void;
  hits: readonly MessageHit[];
  searchInFlight: boolean;
  searching: boolean;
  searchControls: SearchControlValues;
  onSearchControls: (controls: SearchControlValues) => void;
  messageCount: (sessionId: string) => number | undefined;
  indexUpdating: boolean;
  onOpenHit: (hit: MessageHit) => void;
  // The index changed since the hits were found (the live archive stored news).
  indexChanged?: boolean;
  onSearchAgain?: () => void;
  footerLink: ReactNode;
  updateCard: ReactNode;
  version: string;
  // A narrowing picked in the Insights view, shown above the list.
  listFilterNote?: ReactNode;
}

export function Sidebar(props: SidebarProps) {
  const { t } = props;
  const trimmed = props.query.trim();
  // The list reorders as sessions grow; what is under the pointer stays put.
  const list = useRef<HTMLElement | null>(null);
  useScrollAnchor(list, props.groups, props.selectedId);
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
          ref={props.searchInput}
          type="text"
          className="search-input"
          placeholder={t('searchPlaceholder')}
          aria-label={t('searchAria')}
          value={props.query}
          onChange={(e) => props.onQuery(e.target.value)}
          onKeyDown={(e) => {
            // Down from the box moves into the hits.
            if (e.key !== 'ArrowDown' || trimmed === '') return;
            const first = e.currentTarget.closest('.sidebar')?.querySelector<HTMLButtonElement>('.search-results .hit-button');
            if (!first) return;
            e.preventDefault();
            first.focus();
          }}
        />
        {trimmed !== '' && <SearchControls controls={props.searchControls} known={props.known} onChange={props.onSearchControls} t={t} />}
      </div>
      <AgentChips chips={props.chips} known={props.known} filter={props.filter} onFilter={props.onFilter} t={t} />
      {props.listFilterNote ?? null}
      <nav className="session-list" ref={list}>
        {trimmed === '' ? (
          <SessionGroups groups={props.groups} selectedId={props.selectedId} lang={props.lang} t={t} onSelect={props.onSelect} />
        ) : (
          <SearchResults
            query={trimmed}
            hits={props.hits}
            inFlight={props.searchInFlight}
            searching={props.searching}
            indexUpdating={props.indexUpdating}
            messageCount={props.messageCount}
            lang={props.lang}
            indexChanged={props.indexChanged ?? false}
            onSearchAgain={props.onSearchAgain}
            onOpen={props.onOpenHit}
            onBackToBox={() => props.searchInput.current?.focus()}
            t={t}
          />
        )}
      </nav>
      <footer className="sidebar-footer">
        <div className="footer-row">
          <span className="version">v{props.version}</span>
          {props.footerLink}
        </div>
        {props.updateCard}
      </footer>
    </aside>
  );
}
