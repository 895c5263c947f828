// The content area: the selected session's conversation (header, then the
// load error, the loading note or the message list), else the empty state.
import { useEffect, useState } from 'react';
import { formatDate, type Language, type Translate } from '../i18n';
import type { Session, SessionSummaryRow } from '../model/session';
import { resumeCopiedText, type ResumeCopy } from '../live/resume';
import type { Totals } from './browse';
import { MessageList } from './messages/MessageList';
import type { ViewerFilters } from './messages/filters';
import { AgentBadge, projectLabel } from './Sidebar';
import { useMemo } from 'react';
import { sessionUsage } from '../insights/figures';
import { UsageBadge } from './insights/UsageBadge';
import { KeptCopyNotice } from './archive/KeptCopy';
import { SessionCost, type LoadSessionTotals } from './insights/SessionCost';
import { ParentSessionLink, useParentSession, type LoadSessionLinks } from './messages/ParentSessionLink';

export function EmptyState({ totals, t }: { totals: Totals; t: Translate }) {
  const boxes: [number, string][] = [
    [totals.sessions, t('statsSessions')],
    [totals.messages, t('statsMessages')],
    [totals.codeBlocks, t('statsCodeBlocks')],
    [totals.projects, t('statsProjects')],
  ];
  return (
    <div className="empty-state">
      <h2>{t('emptyTitle')}</h2>
      <p>{t('emptyBody')}</p>
      <div className="stats">
        {boxes.map(([n, label]) => (
          <div key={label} className="stat">
            <div className="stat-number">{n}</div>
            <div className="stat-label">{label}</div>
          </div>
        ))}
      </div>
    </div>
  );
}

export interface ConversationProps {
  summary: SessionSummaryRow;
  session: Session | undefined;
  loadError: string | null;
  loading: boolean;
  filters: ViewerFilters;
  onFiltersChange: (filters: ViewerFilters) => void;
  jumpTarget: string | null;
  lang: Language;
  t: Translate;
  // Copies the command that resumes this session in its agent's CLI and
  // answers it; absent for agents that cannot resume by id.
  onCopyResume?: (() => Promise<ResumeCopy>) | null;
  // Asks to forget this session (the confirmation is the caller's).
  onForget?: (() => void) | null;
  // The session's counted and priced usage, for the header's cost.
  loadTotals?: LoadSessionTotals | null;
  // A sub-agent's session links to its parent's through these.
  loadSessionLinks?: LoadSessionLinks;
  onOpenSession?: (id: string) => void;
}

// "Copy resume command" and what became of the last copy.
function ResumeButton({ copy, t, sessionId }: { copy: () => Promise<ResumeCopy>; t: Translate; sessionId: string }) {
  const [outcome, setOutcome] = useState<{ ok: boolean; text: string } | null>(null);
  useEffect(() => setOutcome(null), [sessionId]);
  useEffect(() => {
    if (!outcome) return;
    const timer = setTimeout(() => setOutcome(null), 4000);
    return () => clearTimeout(timer);
  }, [outcome]);
  return (
    <div className="resume-line">
      <button
        type="button"
        className="btn small"
        data-action="copy-resume"
        title={t('copyResumeHint')}
        onClick={() =>
          copy().then(
            (copied) => setOutcome({ ok: true, text: resumeCopiedText(copied, t) }),
            (error: unknown) => setOutcome({ ok: false, text: t('resumeCopyFailed', { error: String(error) }) }),
          )
        }
      >
        {t('copyResume')}
      </button>
      {outcome && (
        <span className={`resume-outcome${outcome.ok ? '' : ' failed'}`} role="status">
          {outcome.text}
        </span>
      )}
    </div>
  );
}

export function Conversation(p: ConversationProps) {
  const { summary: s, t, lang } = p;
  const usage = useMemo(() => (p.session ? sessionUsage(p.session.messages) : null), [p.session]);
  const parent = useParentSession(p.session, p.loadSessionLinks);
  let body;
  if (p.loadError !== null && !p.loading) {
    body = <div className="notice error inline" role="alert">{t('loadFailed', { error: p.loadError })}</div>;
  } else if (!p.session) {
    body = <p className="loading-note">{t('loadingSession')}</p>;
  } else {
    body = (
      <MessageList
        key={p.session.id}
        session={p.session}
        filters={p.filters}
        onFiltersChange={p.onFiltersChange}
        jumpTarget={p.jumpTarget}
        lang={lang}
        t={t}
      />
    );
  }
  return (
    <article className="conversation">
      <div className="conversation-header">
        <div>
          <AgentBadge agent={s.agent} size={14} full />
          {' · '}
          {projectLabel(s.project, t)} · {formatDate(lang, s.updatedAt)} · {t('messages', { n: s.messageCount })} ·{' '}
          {t('prompts', { n: s.userMessageCount })}
          {usage && (
            <>
              {' · '}
              <UsageBadge usage={usage} t={t} lang={lang} />
              {usage.models.length > 0 && <span className="session-models"> · {usage.models.join(', ')}</span>}
              {p.loadTotals && <SessionCost sessionId={s.id} revision={`${s.updatedAt} ${s.messageCount}`} load={p.loadTotals} t={t} lang={lang} />}
            </>
          )}
        </div>
        <div className="source-line">
          {t('source')}: <code>{s.filePath}</code>
        </div>
        {parent && p.onOpenSession && <ParentSessionLink parent={parent} onOpen={p.onOpenSession} t={t} />}
        {s.removedAt !== undefined && <KeptCopyNotice removedAt={s.removedAt} lang={lang} t={t} />}
        <div className="header-actions">
          {p.onCopyResume && <ResumeButton copy={p.onCopyResume} t={t} sessionId={s.id} />}
          {p.onForget && (
            <button type="button" className="btn small" data-action="forget-session" title={t('forgetSessionHint')} onClick={p.onForget}>
              {t('forgetSession')}
            </button>
          )}
        </div>
      </div>
      {body}
    </article>
  );
}
