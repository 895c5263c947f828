// The session list's context menu, at the pointer: a short list of actions
// on one session. Esc, a click elsewhere or a chosen action closes it.
import { useEffect, useRef } from 'react';
import type { Translate } from '../../i18n';

export interface MenuPlace {
  sessionId: string;
  x: number;
  y: number;
}

export interface SessionMenuProps {
  place: MenuPlace;
  t: Translate;
  onForget: (sessionId: string) => void;
  // Whether the session's agent resumes it by id, and the copy itself.
  canResume?: (sessionId: string) => boolean;
  onCopyResume?: (sessionId: string) => void;
  onClose: () => void;
}

export function SessionMenu({ place, t, onForget, canResume, onCopyResume, onClose }: SessionMenuProps) {
  const menu = useRef<HTMLDivElement>(null);
  useEffect(() => {
    menu.current?.querySelector<HTMLElement>('button')?.focus();
    const away = (event: MouseEvent) => {
      if (!menu.current?.contains(event.target as Node)) onClose();
    };
    document.addEventListener('mousedown', away, true);
    return () => document.removeEventListener('mousedown', away, true);
  }, [onClose]);
  // Kept inside the window.
  const x = Math.max(0, Math.min(place.x, window.innerWidth - 200));
  const y = Math.max(0, Math.min(place.y, window.innerHeight - 90));
  return (
    <div
      ref={menu}
      className="context-menu"
      role="menu"
      aria-label={t('sessionActions')}
      style={{ left: x, top: y }}
      data-menu="session"
      onKeyDown={(event) => {
        event.stopPropagation();
        if (event.key === 'Escape') {
          event.preventDefault();
          onClose();
        }
      }}
    >
      {onCopyResume && canResume?.(place.sessionId) && (
        <button type="button" role="menuitem" data-action="menu-copy-resume" onClick={() => onCopyResume(place.sessionId)}>
          {t('copyResume')}
        </button>
      )}
      <button type="button" role="menuitem" data-action="forget-session" onClick={() => onForget(place.sessionId)}>
        {t('forgetSession')}
      </button>
    </div>
  );
}
