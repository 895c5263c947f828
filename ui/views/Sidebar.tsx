// The sidebar: brand, search box, agent chips, the session list (project
// groups, or search results while a query is typed) and the footer.
import { memo, useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { useScrollAnchor } from '../live/useScrollAnchor';
import { agentInfo, AGENTS, isAgentId, type AgentId, type SessionSummaryRow } from '../model/session';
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

export const AgentChips = memo(function AgentChips({ chips, known, filter, onFilter, t }: ChipsProps) {
  return (
    <div className="chip-row" role="group" aria-label={t('filterAria')}>
      <button type="button" className={`chip${filter === 'all' ? ' pressed' : ''}`} aria-pressed={filter === 'all'} onClick={() => onFilter('all')}>
        {t('allAgents')}
      </button>
      {chips.map((id) => {
        const info = AGENTS.find((a) => a.id === id)!;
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
