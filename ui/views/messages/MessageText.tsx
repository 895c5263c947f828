// A message's text: Markdown when it is short enough to convert within a
// frame, else the plain-text view with its first lines and "Show all".
// Conversions share a budget of characters per frame: a row that comes on
// screen after the budget is spent shows its text plain and is converted in a
// later frame, so scrolling fast through many new replies never holds up a
// frame.
import { useEffect, useState } from 'react';
import { MARKDOWN_LIMIT, cachedMarkdown, renderMarkdownCached } from '../markdown/render';
import type { Translate } from '../../i18n';
import { createFrameBudget } from './frameBudget';
import { ToolOutput } from './ToolOutput';

// About what the engine converts in a few milliseconds.
const MARKDOWN_CHARS_PER_FRAME = 24_000;
const markdownBudget = createFrameBudget(MARKDOWN_CHARS_PER_FRAME, 16);

function Markdown({ text, className }: { text: string; className: string }) {
  const html = cachedMarkdown(text) ?? markdownBudget.run(text.length, () => renderMarkdownCached(text));
  const [, retry] = useState(0);
  useEffect(() => {
    if (html !== null) return;
    const frame = requestAnimationFrame(() => retry((n) => n + 1));
    return () => cancelAnimationFrame(frame);
  });
  if (html === null) return <div className={`${className} md-pending`}>{text}</div>;
  return <div className={className} dangerouslySetInnerHTML={{ __html: html }} />;
}

export function MessageText({ text, className, t }: { text: string; className: string; t: Translate }) {
  if (text.length > MARKDOWN_LIMIT) {
    return (
      <div className={`${className} long-plain`}>
        <div className="muted-note">{t('longMessagePlain')}</div>
        <ToolOutput text={text} t={t} />
      </div>
    );
  }
  return <Markdown text={text} className={className} />;
}
