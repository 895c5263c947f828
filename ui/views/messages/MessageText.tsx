// A message's text: Markdown when it is short enough to convert within a
// frame, else the plain-text view with its first lines and "Show all".
import { MARKDOWN_LIMIT, renderMarkdownCached } from '../markdown/render';
import type { Translate } from '../../i18n';
import { ToolOutput } from './ToolOutput';

export function MessageText({ text, className, t }: { text: string; className: string; t: Translate }) {
  if (text.length > MARKDOWN_LIMIT) {
    return (
      <div className={`${className} long-plain`}>
        <div className="muted-note">{t('longMessagePlain')}</div>
        <ToolOutput text={text} t={t} />
      </div>
    );
  }
  return <div className={className} dangerouslySetInnerHTML={{ __html: renderMarkdownCached(text) }} />;
}
