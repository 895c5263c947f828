// The main pane's toolbar, left to right: sidebar toggle, title,
// "Conversation only", insights, scan, exports and the preferences (where
// the theme, the language and the other choices live).
import type { Translate } from '../i18n';
import { ExportFormatSelect } from './ExportFormatSelect';
import type { ExportChoices } from '../export/choices';

export interface ToolbarProps {
  t: Translate;
  sidebarCollapsed: boolean;
  onToggleSidebar: () => void;
  title: string;
  conversationOnly: boolean;
  onConversationOnly: () => void;
  scanKnown: boolean;
  scanning: boolean;
  onRescan: () => void;
  canExportAll: boolean;
  canExportOne: boolean;
  onExportAll: () => void;
  onExportOne: () => void;
  exportChoices: ExportChoices;
  insightsOpen: boolean;
  onToggleInsights: () => void;
  onOpenPreferences: () => void;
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
      <button type="button" className={`chip${p.conversationOnly ? ' pressed' : ''}`} aria-pressed={p.conversationOnly} title={t('conversationOnlyHint')} data-action="conversation-only" onClick={p.onConversationOnly}>
        {t('conversationOnly')}
      </button>
      <button type="button" className={`btn${p.insightsOpen ? ' pressed' : ''}`} aria-pressed={p.insightsOpen} title={t('insightsKeyHint')} data-action="insights" onClick={p.onToggleInsights}>
        {p.insightsOpen ? t('insightsHide') : t('insightsShow')}
      </button>
      <button type="button" className="btn" data-action="rescan" disabled={p.scanning} onClick={p.onRescan}>
        {p.scanKnown ? t('rescan') : t('scan')}
      </button>
      <ExportFormatSelect t={t} id="toolbar-export-format" className="toolbar-export-format" choices={p.exportChoices} />
      <button type="button" className="btn" data-action="export-all" disabled={!p.canExportAll} onClick={p.onExportAll}>
        {t('exportAll')}
      </button>
      <button type="button" className="btn primary" data-action="export-one" disabled={!p.canExportOne} onClick={p.onExportOne}>
        {t('exportOne')}
      </button>
      <button type="button" className="icon-button" aria-label={t('preferences')} title={t('preferencesHint')} data-action="preferences" onClick={p.onOpenPreferences}>
        <svg viewBox="0 0 20 20" width="18" height="18" aria-hidden="true" focusable="false">
          <circle cx="10" cy="10" r="2.6" fill="none" stroke="currentColor" strokeWidth="1.6" />
          <path d="M10 2.5v2.2M10 15.3v2.2M2.5 10h2.2M15.3 10h2.2M4.7 4.7l1.6 1.6M13.7 13.7l1.6 1.6M4.7 15.3l1.6-1.6M13.7 6.3l1.6-1.6" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
        </svg>
      </button>
    </header>
  );
}
