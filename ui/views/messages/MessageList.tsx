// The conversation of one session under the viewer filters: the status line,
// the filtered-empty block, or the visible messages as a virtual list: only
// the messages on screen and a margin are drawn (and their Markdown
// converted), each measured as it is drawn, at any session length.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { Session } from '../../model/session';
import type { Language, Translate } from '../../i18n';
import { useFollowBottom } from '../../live/useFollowBottom';
import { useVirtualList } from '../virtual/useVirtualList';
import { VirtualRow } from '../virtual/VirtualRow';
import { applyFilters, isHidden, type ViewerFilters } from './filters';
import { MessageItem } from './MessageItem';
import { SubagentGroup } from './SubagentGroup';
import { conversationRows, subagentGroupKey, type ConversationRow } from './subagentRows';

export interface MessageListProps {
  session: Session;
  filters: ViewerFilters;
  onFiltersChange: (filters: ViewerFilters) => void;
  jumpTarget: string | null;
  lang: Language;
  t: Translate;
}

// A message not yet drawn is taken to be this tall (with the gap below it).
const MESSAGE_ESTIMATE = 134;
const OVERSCAN_MESSAGES = 6;
// Retries for the final, smooth centring of a jump target.
const CENTRE_TRIES = 3;

// The list is keyed by session id by its parent, so it starts afresh.
export function MessageList({ session, filters, onFiltersChange, jumpTarget, lang, t }: MessageListProps) {
  const { visible, hiddenTools, hiddenThinking } = useMemo(
    () => applyFilters(session.messages, filters),
    [session.messages, filters],
  );
  // Sub-agents' groups start closed; one holding the jump target opens.
  const [openGroups, setOpenGroups] = useState<ReadonlySet<string>>(() => new Set());
  const jumpGroup = useMemo(() => {
    const target = jumpTarget === null ? undefined : session.messages.find((m) => m.id === jumpTarget);
    return target === undefined ? undefined : subagentGroupKey(target);
  }, [jumpTarget, session.messages]);
  const shownGroups = useMemo(
    () => (jumpGroup === undefined || openGroups.has(jumpGroup) ? openGroups : new Set([...openGroups, jumpGroup])),
    [openGroups, jumpGroup],
  );
  const toggleGroup = useCallback((key: string) => {
    setOpenGroups(() => {
      const next = new Set(shownGroups);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  }, [shownGroups]);
  const rows = useMemo(() => conversationRows(session.messages, visible, shownGroups), [session.messages, visible, shownGroups]);
  const keys = useMemo(() => rows.map((row) => row.key), [rows]);
  const rowsElement = useRef<HTMLDivElement | null>(null);
  const [scrollMargin, setScrollMargin] = useState(0);
  // A reader elsewhere than the end is told how many messages arrived below.
  const root = useRef<HTMLDivElement | null>(null);
  const follow = useFollowBottom(root, rows.length);

  // The pane scrolls the header and the status line as well; the rows start
  // below them. (The pane is positioned, so it is the rows' offset parent.)
  useLayoutEffect(() => {
    const margin = rowsElement.current?.offsetTop ?? 0;
    if (margin !== scrollMargin) setScrollMargin(margin);
  });

  const estimateSize = useCallback(() => MESSAGE_ESTIMATE, []);
  const virtualizer = useVirtualList({
    keys,
    rowsElement,
    scroller: '.content',
    estimateSize,
    overscan: OVERSCAN_MESSAGES,
    scrollMargin,
    followEnd: true,
  });

  // Bring the jump target to the middle of the pane: straight to its row,
  // then a smooth final centring once it is drawn.
  useEffect(() => {
    if (jumpTarget === null) return;
    const target = session.messages.find((m) => m.id === jumpTarget);
    if (target && isHidden(target, filters)) return;
    const index = rows.findIndex((row) => row.key === jumpTarget);
    if (index < 0) return;
    let live = true;
    let frame = 0;
    let tries = 0;
    const centre = () => {
      if (!live) return;
      const element = document.getElementById(`msg-${jumpTarget}`);
      if (element) {
        element.scrollIntoView({ behavior: 'smooth', block: 'center' });
      } else if (tries < CENTRE_TRIES) {
        tries += 1;
        frame = requestAnimationFrame(centre);
      }
    };
    virtualizer.scrollToIndex(index, { align: 'center', onSettled: centre });
    return () => {
      live = false;
      cancelAnimationFrame(frame);
    };
  }, [jumpTarget, session, filters, rows, virtualizer]);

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

  const items = virtualizer.getVirtualItems();
  return (
    <div
      className="message-list"
      ref={root}
      data-visible={visible.length}
      data-drawn={items.length}
      data-last-drawn={items.length > 0 ? items[items.length - 1].index : -1}
    >
      {status}
      <div className="virtual-rows" ref={rowsElement} style={{ height: virtualizer.getTotalSize() }}>
        {items.map((item) => (
          <VirtualRow key={item.key} item={item} measure={virtualizer.measureElement} offset={scrollMargin} className="message-row">
            <ConversationRowView row={rows[item.index]} filters={filters} lang={lang} t={t} onToggle={toggleGroup} />
          </VirtualRow>
        ))}
      </div>
      {follow.unseen > 0 && (
        <button
          type="button"
          className="new-messages"
          data-action="jump-new-messages"
          onClick={() => {
            follow.jumpToBottom();
            virtualizer.scrollToEnd();
          }}
        >
          {t('newMessages', { n: follow.unseen })}
        </button>
      )}
    </div>
  );
}

function ConversationRowView({
  row,
  filters,
  lang,
  t,
  onToggle,
}: {
  row: ConversationRow;
  filters: ViewerFilters;
  lang: Language;
  t: Translate;
  onToggle: (key: string) => void;
}) {
  if (row.kind === 'group') {
    return <SubagentGroup name={row.name} count={row.count} open={row.open} onToggle={() => onToggle(row.groupKey)} t={t} />;
  }
  const item = <MessageItem message={row.message} filters={filters} lang={lang} t={t} />;
  return row.message.subagent === undefined ? item : <div className="subagent-message">{item}</div>;
}
