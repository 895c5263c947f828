// The conversation of one session under the viewer filters: the status line,
// the filtered-empty block, or the visible messages drawn progressively (80,
// then 200 more whenever the reader comes within 800 px of the end).
import { useEffect, useMemo, useRef, useState } from 'react';
import type { Session } from '../../model/session';
import type { Language, Translate } from '../../i18n';
import { useFollowBottom } from '../../live/useFollowBottom';
import { applyFilters, DRAW_STEP, drawnCount, FIRST_DRAWN, isHidden, type ViewerFilters } from './filters';
import { MessageItem } from './MessageItem';

export interface MessageListProps {
  session: Session;
  filters: ViewerFilters;
  onFiltersChange: (filters: ViewerFilters) => void;
  jumpTarget: string | null;
  lang: Language;
  t: Translate;
}

// The list is keyed by session id by its parent, so the count starts afresh.
export function MessageList({ session, filters, onFiltersChange, jumpTarget, lang, t }: MessageListProps) {
  const { visible, hiddenTools, hiddenThinking } = useMemo(
    () => applyFilters(session.messages, filters),
    [session.messages, filters],
  );
  const [rendered, setRendered] = useState(() =>
    typeof IntersectionObserver === 'undefined' ? Number.MAX_SAFE_INTEGER : FIRST_DRAWN,
  );
  // Messages appended to a list drawn to its end are drawn too.
  const [seenVisible, setSeenVisible] = useState(visible.length);
  if (visible.length !== seenVisible) {
    setSeenVisible(visible.length);
    if (visible.length > seenVisible && rendered >= seenVisible) setRendered(visible.length);
  }
  const drawn = drawnCount(visible, rendered, jumpTarget);
  const sentinel = useRef<HTMLDivElement | null>(null);
  const root = useRef<HTMLDivElement | null>(null);
  const follow = useFollowBottom(root, visible.length);

  useEffect(() => {
    const element = sentinel.current;
    if (!element || drawn >= visible.length || typeof IntersectionObserver === 'undefined') return;
    const total = visible.length;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          setRendered((count) => Math.min(total, Math.max(count, drawn) + DRAW_STEP));
        }
      },
      { root: element.closest('.content'), rootMargin: '800px 0px 800px 0px' },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [drawn, visible.length]);

  // Scroll the jump target into view, centred; retry for a few frames while
  // it is not in the document yet.
  useEffect(() => {
    if (jumpTarget === null) return;
    const target = session.messages.find((m) => m.id === jumpTarget);
    if (target && isHidden(target, filters)) return;
    let frame = 0;
    let tries = 0;
    const attempt = () => {
      const element = document.getElementById(`msg-${jumpTarget}`);
      if (element) {
        element.scrollIntoView({ behavior: 'smooth', block: 'center' });
      } else if (tries < 3) {
        tries += 1;
        frame = requestAnimationFrame(attempt);
      }
    };
    attempt();
    return () => cancelAnimationFrame(frame);
  }, [jumpTarget, session, filters]);

  const anyFilter = filters.hideTools || filters.hideThinking;
  const status = anyFilter && (
    <div className="filter-status" role="status" aria-live="polite">
      {[
        filters.hideTools ? t('hiddenToolRecords', { n: hiddenTools }) : null,
        filters.hideThinking ? t('hiddenThinkingRecords', { n: hiddenThinking }) : null,
      ]
        .filter((part) => part !== null)
        .join(' · ')}
    </div>
  );

  if (anyFilter && visible.length === 0) {
    return (
      <div className="message-list">
        {status}
        <div className="filtered-empty">
          <h3>{t('filteredEmptyTitle')}</h3>
          <p>{t('filteredEmptyBody')}</p>
          <button type="button" className="btn" onClick={() => onFiltersChange({ hideTools: false, hideThinking: false })}>
            {t('showAllMessages')}
          </button>
        </div>
      </div>
    );
  }

  return (
    <div className="message-list" ref={root} data-drawn={drawn} data-visible={visible.length}>
      {status}
      {visible.slice(0, drawn).map((message) => (
        <MessageItem key={message.id} message={message} filters={filters} lang={lang} t={t} />
      ))}
      {drawn < visible.length && <div className="draw-sentinel" ref={sentinel} aria-hidden="true" />}
      {follow.unseen > 0 && (
        <button
          type="button"
          className="new-messages"
          data-action="jump-new-messages"
          onClick={() => {
            setRendered(visible.length);
            requestAnimationFrame(follow.jumpToBottom);
          }}
        >
          {t('newMessages', { n: follow.unseen })}
        </button>
      )}
    </div>
  );
}
