// The main pane's toolbar, left to right: sidebar toggle, title,
// "Conversation only", insights, export, the "⋯" menu of the less frequent
// actions (scan, export all, the shortcuts) and the preferences (where
// the theme, the language and the other choices live). It keeps to one row:
// the title gives up its room first.
import { useEffect, useRef, useState } from 'react';
import type { Translate } from '../i18n';
import type { ExportChoices } from '../export/choices';
import { exportFormatLabel } from './ExportFormatSelect';
import './toolbar.css';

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
  onShowHelp: () => void;
}

interface MoreActionsProps {
  t: Translate;
  items: readonly { action: string; label: string; disabled?: boolean; run: () => void }[];
}

// A menu under its button; Esc, a click elsewhere or a chosen item closes it.
function MoreActions({ t, items }: MoreActionsProps) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    box.current?.querySelector<HTMLElement>('[role="menuitem"]:not([disabled])')?.focus();
    const away = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', away, true);
    return () => document.removeEventListener('mousedown', away, true);
  }, [open]);
  return (
    <div
      className="more-actions"
      ref={box}
      onKeyDown={(event) => {
        if (event.key !== 'Escape' || !open) return;
        event.stopPropagation();
        event.preventDefault();
        setOpen(false);
        box.current?.querySelector<HTMLElement>('[data-action="more-actions"]')?.focus();
      }}
    >
      <button type="button" className="icon-button" aria-label={t('moreActions')} title={t('moreActions')} aria-haspopup="menu" aria-expanded={open} data-action="more-actions" onClick={() => setOpen((was) => !was)}>
        ⋯
      </button>
      {open && (
        <div className="context-menu more-actions-menu" role="menu" aria-label={t('moreActions')} data-menu="more-actions">
          {items.map((item) => (
            <button
              key={item.action}
              type="button"
              role="menuitem"
              data-action={item.action}
              disabled={item.disabled}
              onClick={() => {
                setOpen(false);
                item.run();
              }}
            >
              {item.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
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
      <button type="button" className="btn primary" data-action="export-one" disabled={!p.canExportOne} onClick={p.onExportOne}>
        {t('exportOne')}
      </button>
      <MoreActions
        t={t}
        items={[
          { action: 'rescan', label: p.scanKnown ? t('rescan') : t('scan'), disabled: p.scanning, run: p.onRescan },
          { action: 'export-all', label: t('exportAllAs', { format: exportFormatLabel(p.exportChoices, t) }), disabled: !p.canExportAll, run: p.onExportAll },
          { action: 'shortcuts', label: t('shortcutsHint'), run: p.onShowHelp },
        ]}
      />
      <button type="button" className="icon-button" aria-label={t('preferences')} title={t('preferencesHint')} data-action="preferences" onClick={p.onOpenPreferences}>
        <svg viewBox="0 0 20 20" width="18" height="18" aria-hidden="true" focusable="false">
          <circle cx="10" cy="10" r="2.6" fill="none" stroke="currentColor" strokeWidth="1.6" />
          <path d="M10 2.5v2.2M10 15.3v2.2M2.5 10h2.2M15.3 10h2.2M4.7 4.7l1.6 1.6M13.7 13.7l1.6 1.6M4.7 15.3l1.6-1.6M13.7 6.3l1.6-1.6" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
        </svg>
      </button>
    </header>
  );
}
