// The Sources view as the window mounts it: whether it is open, a stable
// function that opens it (for the scan notice, the shortcut and the
// preferences' button) and the dialog to draw while it is open.
import { useCallback, useState, type ReactNode } from 'react';
import type { Language, Translate } from '../../i18n';
import type { SyncState } from '../../state/syncState';
import { SourcesView, type SourcesOperations } from './SourcesView';

export interface SourcesViewSlot {
  open: boolean;
  show: () => void;
  element: ReactNode;
}

export function useSourcesView(t: Translate, lang: Language, sync: SyncState, operations: SourcesOperations): SourcesViewSlot {
  const [open, setOpen] = useState(false);
  const show = useCallback(() => setOpen(true), []);
  const close = useCallback(() => setOpen(false), []);
  const element = open ? (
    <SourcesView t={t} lang={lang} figures={sync.sourceFigures} sessions={sync.sessions} operations={operations} onClose={close} />
  ) : null;
  return { open, show, element };
}

// The preferences' "Sources…" button.
export function SourcesButton({ t, onOpen }: { t: Translate; onOpen: () => void }) {
  return (
    <button type="button" className="btn" data-open-sources="" onClick={onOpen}>
      {t('sourcesButton')}
    </button>
  );
}
