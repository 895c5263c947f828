// The filter controls beside the search box: agent, role, project, a date
// range and the order. They narrow the same search that words such as
// agent:codex or after:2025-06-01 in the query narrow.
import { memo } from 'react';
import { AGENTS } from '../../model/session';
import type { Translate } from '../../i18n';
import { typedFilter, type QuerySyntax, type SearchControls as Controls, type SearchSort } from './searchState';

interface SearchControlsProps {
  controls: Controls;
  // Filters typed in the box show in their controls, which then wait for
  // the chip to be removed.
  syntax?: QuerySyntax | null;
  known: ReadonlySet<string>;
  onChange: (controls: Controls) => void;
  t: Translate;
}

const ROLES = [
  ['user', 'searchRoleUser'],
  ['assistant', 'searchRoleAssistant'],
  ['tool', 'searchRoleTool'],
  ['system', 'searchRoleSystem'],
] as const;

export const SearchControls = memo(function SearchControls({ controls, syntax = null, known, onChange, t }: SearchControlsProps) {
  const set = (patch: Partial<Controls>) => onChange({ ...controls, ...patch });
  const typed = (key: string) => typedFilter(syntax, key)?.value;
  const agent = typed('agent') ?? controls.agent;
  const role = typed('role') ?? controls.role;
  const project = typed('project') ?? controls.project;
  const after = typed('after')?.slice(0, 10) ?? controls.after;
  const before = typed('before')?.slice(0, 10) ?? controls.before;
  return (
    <div className="search-controls">
      <div className="search-controls-row">
        <select aria-label={t('searchAgentAria')} data-search="agent" value={agent} disabled={typed('agent') !== undefined} onChange={(e) => set({ agent: e.target.value })}>
          <option value="">{t('allAgents')}</option>
          {AGENTS.filter((a) => known.has(a.id) || a.id === agent).map((a) => (
            <option key={a.id} value={a.id}>{a.label}</option>
          ))}
        </select>
        <select aria-label={t('searchRoleAria')} data-search="role" value={role} disabled={typed('role') !== undefined} onChange={(e) => set({ role: e.target.value })}>
          <option value="">{t('anyRole')}</option>
          {ROLES.map(([role, key]) => (
            <option key={role} value={role}>{t(key)}</option>
          ))}
        </select>
        <select aria-label={t('searchSortAria')} data-search="sort" value={controls.sort} onChange={(e) => set({ sort: e.target.value as SearchSort })}>
          <option value="relevance">{t('sortRelevance')}</option>
          <option value="newest">{t('sortNewest')}</option>
        </select>
      </div>
      <div className="search-controls-row">
        <input type="text" data-search="project" placeholder={t('searchProject')} aria-label={t('searchProject')} value={project} disabled={typed('project') !== undefined} onChange={(e) => set({ project: e.target.value })} />
        <input type="date" data-search="after" aria-label={t('searchAfter')} title={t('searchAfter')} value={after} disabled={typed('after') !== undefined} onChange={(e) => set({ after: e.target.value })} />
        <input type="date" data-search="before" aria-label={t('searchBefore')} title={t('searchBefore')} value={before} disabled={typed('before') !== undefined} onChange={(e) => set({ before: e.target.value })} />
      </div>
    </div>
  );
});
