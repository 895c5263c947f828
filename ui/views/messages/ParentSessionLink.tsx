// The header line of a sub-agent's own session: the session that started it,
// found in the cache by the parent's id the sub-agent's log names, opens on a
// click. Nothing shows while it is unknown.
import { useEffect, useState } from 'react';
import type { Translate } from '../../i18n';
import type { Session } from '../../model/session';
import type { LinkedSession, SessionLinks } from '../../state/records';

export type LoadSessionLinks = (agentSessionId: string) => Promise<SessionLinks>;

export function useParentSession(session: Session | undefined, load: LoadSessionLinks | undefined): LinkedSession | null {
  const parentId = session?.parentAgentSessionId;
  const [parent, setParent] = useState<LinkedSession | null>(null);
  useEffect(() => {
    setParent(null);
    if (!parentId || !load) return;
    let current = true;
    load(parentId).then(
      (links) => {
        const found = Array.isArray(links?.sessions) ? links.sessions.find((s) => typeof s?.sessionId === 'string') : undefined;
        if (current && found) setParent(found);
      },
      () => {
        // An older core or an unreadable cache: no link, nothing else lost.
      },
    );
    return () => {
      current = false;
    };
  }, [parentId, load]);
  return parent;
}

export function ParentSessionLink({ parent, onOpen, t }: { parent: LinkedSession; onOpen: (id: string) => void; t: Translate }) {
  const title = typeof parent.title === 'string' && parent.title.length > 0 ? parent.title : parent.sessionId;
  return (
    <div className="parent-session-line">
      <button type="button" className="link-button" data-action="open-parent-session" onClick={() => onOpen(parent.sessionId)}>
        {t('subagentOf', { title })}
      </button>
    </div>
  );
}
