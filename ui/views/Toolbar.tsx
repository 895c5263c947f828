// The main pane's toolbar, left to right: sidebar toggle, title, the two
// viewer filter chips, the export and follow check boxes, language, theme,
// scan, exports.
import type { Translate } from '../i18n';
import type { ViewerFilters } from './messages/filters';

export interface ToolbarProps {
  t: Translate;
  sidebarCollapsed: boolean;
  onToggleSidebar: () => void;
  title: string;
  filters: ViewerFilters;
  onFiltersChange: (filters: ViewerFilters) => void;
  includeTools: boolean;
  onIncludeTools: (value: boolean) => void;
  followActivity: boolean;
  onFollowActivity: (value: boolean) => void;
  onSwitchLanguage: () => void;
  theme: 'light' | 'dark';
  onSwitchTheme: () => void;
  scanKnown: boolean;
  scanning: boolean;
  onRescan: () => void;
  canExportAll: boolean;
  canExportOne: boolean;
  onExportAll: () => void;
  onExportOne: () => void;
  insightsOpen: boolean;
  onToggleInsights: () => void;
}

export function Toolbar(p: ToolbarProps) {
  const { t } = p;
  const toggleLabel = p.sidebarCollapsed ? t('expandSidebar') : t('collapseSidebar');
  return (
    <header className="toolbar">
      <button type="button" className="icon-button sidebar-toggle" aria-label={toggleLabel} title={toggleLabel} aria-expanded={!p.sidebarCollapsed} onClick={p.onToggleSidebar}>
        <svg viewBox="0 0 20 20" width="18" height="18" aria-hidden="true" focusable="false">
          <rect x="2.5" y="3.5" width="15" height="13" rx="3" fill="none" stroke="currentColor" strokeWidth="1.6" />
          <line x1="8" y1="4" x2="8" y2="16" stroke="currentColor" strokeWidth="1.6" />
        </svg>
      </button>
      <div className="toolbar-title" title={p.title}>{p.title}</div>
      <button type="button" className={`chip${p.filters.hideTools ? ' pressed' : ''}`} aria-pressed={p.filters.hideTools} title={t('conversationOnlyHint')} data-action="conversation-only" onClick={() => p.onFiltersChange({ ...p.filters, hideTools: !p.filters.hideTools })}>
        {t('conversationOnly')}
      </button>
      <button type="button" className={`chip${p.filters.hideThinking ? ' pressed' : ''}`} aria-pressed={p.filters.hideThinking} title={t('hideThinkingHint')} data-action="hide-thinking" onClick={() => p.onFiltersChange({ ...p.filters, hideThinking: !p.filters.hideThinking })}>
        {t('hideThinking')}
      </button>
      <label className="check">
        <input type="checkbox" checked={p.includeTools} onChange={(e) => p.onIncludeTools(e.target.checked)} data-action="include-tools" />
        <span>{t('includeTools')}</span>
      </label>
      <label className="check" title={t('followActivityHint')}>
        <input type="checkbox" checked={p.followActivity} onChange={(e) => p.onFollowActivity(e.target.checked)} data-action="follow-activity" />
        <span>{t('followActivity')}</span>
      </label>
      <button type="button" className={`btn${p.insightsOpen ? ' pressed' : ''}`} aria-pressed={p.insightsOpen} title={t('insightsKeyHint')} data-action="insights" onClick={p.onToggleInsights}>
        {p.insightsOpen ? t('insightsHide') : t('insightsShow')}
      </button>
      <button type="button" className="btn" aria-label={t('languageAria')} data-action="language" onClick={p.onSwitchLanguage}>
        {t('languageButton')}
      </button>
      <button type="button" className="btn" data-action="theme" onClick={p.onSwitchTheme}>
        {p.theme === 'light' ? t('themeDark') : t('themeLight')}
      </button>
      <button type="button" className="btn" data-action="rescan" disabled={p.scanning} onClick={p.onRescan}>
        {p.scanKnown ? t('rescan') : t('scan')}
      </button>
      <button type="button" className="btn" data-action="export-all" disabled={!p.canExportAll} onClick={p.onExportAll}>
        {t('exportAll')}
      </button>
      <button type="button" className="btn primary" data-action="export-one" disabled={!p.canExportOne} onClick={p.onExportOne}>
        {t('exportOne')}
      </button>
    </header>
  );
}
