// One message of the conversation: a tool result as a collapsed tool card,
// any other role as a card with its head line, thinking, body and images.
import { memo } from 'react';
import type { SessionMessage } from '../../model/session';
import { formatDate, type Language, type Translate } from '../../i18n';
import { MessageText } from './MessageText';
import { ToolOutput } from './ToolOutput';
import { useFold } from './useFold';
import { hasImages, hasText, hasThinking, type ViewerFilters } from './filters';
import { ImageStrip } from './ImageStrip';
import { UsageBadge } from '../insights/UsageBadge';
import '../insights/insights.css';

interface MessageItemProps {
  message: SessionMessage;
  filters: ViewerFilters;
  lang: Language;
  t: Translate;
}

function FailedBadge({ exitCode, t }: { exitCode: number | undefined; t: Translate }) {
  return (
    <span className="tool-failed" data-failed={exitCode ?? ''}>
      {exitCode === undefined ? t('toolFailed') : t('toolExitCode', { code: exitCode })}
    </span>
  );
}

function ToolResult({ message: m, lang, t }: Omit<MessageItemProps, 'filters'>) {
  const images = hasImages(m);
  const fold = useFold();
  return (
    <div className="msg-anchor" id={`msg-${m.id}`}>
      <details className="tool-card tool-result" {...fold.props}>
        <summary>
          🔧 {t('tool')}: {m.toolName ?? t('tool')}
          {m.failed === true && <FailedBadge exitCode={m.exitCode} t={t} />}
          {m.timestamp !== undefined && <span className="msg-time"> · {formatDate(lang, m.timestamp)}</span>}
        </summary>
        {fold.open && m.toolInput !== undefined && <ToolOutput className="tool-in" text={m.toolInput} t={t} />}
        {fold.open && m.text !== '' && <ToolOutput className="tool-out" text={m.text} t={t} />}
        {fold.open && images && <ImageStrip images={m.images!} t={t} />}
      </details>
    </div>
  );
}

function roleLabel(role: SessionMessage['role'], t: Translate): string {
  if (role === 'user') return `👤 ${t('roleYou')}`;
  if (role === 'system') return `ℹ️ ${t('roleNote')}`;
  return `🤖 ${t('roleAssistant')}`;
}

export const MessageItem = memo(function MessageItem({ message: m, filters, lang, t }: MessageItemProps) {
  const thinkingFold = useFold();
  if (m.role === 'tool') {
    if (filters.hideTools) return null;
    if (m.toolName === undefined && m.text === '' && m.toolInput === undefined && !hasImages(m)) return null;
    return <ToolResult message={m} lang={lang} t={t} />;
  }
  const text = hasText(m);
  const images = hasImages(m);
  const thinking = hasThinking(m) && !filters.hideThinking;
  const showTool = m.toolName !== undefined && !filters.hideTools;
  let body = null;
  if (text) {
    body = <MessageText className="msg-body md" text={m.text} t={t} />;
  } else if (showTool) {
    body = (
      <details className="tool-card tool-call" open>
        <summary>
          🔧 {t('tool')}: {m.toolName}
        </summary>
        {m.toolInput !== undefined && <ToolOutput className="tool-in" text={m.toolInput} t={t} />}
      </details>
    );
  } else if (!thinking && !images && m.toolName === undefined) {
    body = <div className="msg-body muted-note">{t('noText')}</div>;
  }
  return (
    <div className={`msg ${m.role}`} id={`msg-${m.id}`}>
      <div className="msg-head">
        <span className="msg-role">{roleLabel(m.role, t)}</span>
        {m.timestamp !== undefined && <span className="msg-time">{formatDate(lang, m.timestamp)}</span>}
        {showTool && <span className="msg-via">{t('via', { name: m.toolName! })}</span>}
        {m.usage && <UsageBadge usage={m.usage} t={t} lang={lang} />}
      </div>
      {thinking && (
        <details className="thinking" {...thinkingFold.props}>
          <summary>{t('thinking')}</summary>
          {thinkingFold.open && <MessageText className="md thinking-body" text={m.thinking!} t={t} />}
        </details>
      )}
      {body}
      {images && <ImageStrip images={m.images!} t={t} />}
    </div>
  );
});
