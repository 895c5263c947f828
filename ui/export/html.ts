// One session as a single HTML file a user can send to anyone: the styles
// and images are inside it, it needs no script and no network, and a browser
// opening it runs and loads nothing from the log. Every text from the session
// is escaped; images are kept only as checked raster data URLs; the content
// security policy forbids everything else in case a text ever slipped through.
import { agentInfo, isAgentId, type Session, type SessionMessage, type SessionSummaryRow } from '../model/session';
import { cutUnits } from '../model/rules';
import { forEachInConversation } from '../model/subagentGroups';
import { exportableImage, missingImageNote } from './images';
import type { ExportOptions } from './markdown';
import { outgoingText } from './text';
import { sessionUsage } from './usage';

export const HTML_CONTENT_SECURITY_POLICY =
  "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Lone surrogates and NUL become U+FFFD so the file is valid UTF-8 and reads
// the same in every browser whatever the log held.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

export function escapeHtml(text: string): string {
  return text.replace(LONE_SURROGATE, '\uFFFD').replace(/\u0000/g, '\uFFFD').replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

const STYLE = `
:root { color-scheme: light dark; --bg: #fbfbfa; --fg: #1f2328; --muted: #636c76; --card: #ffffff; --line: #d8dee4;
  --user: #eef4ff; --tool: #f6f8fa; --accent: #0b63ce; }
@media (prefers-color-scheme: dark) {
  :root { --bg: #16181c; --fg: #e6e6e6; --muted: #9aa4ae; --card: #1e2126; --line: #343a42;
    --user: #1c2a3f; --tool: #23272e; --accent: #6cb0ff; }
}
* { box-sizing: border-box; }
body { margin: 0; background: var(--bg); color: var(--fg); font: 15px/1.55 system-ui, -apple-system, "Segoe UI", sans-serif; }
main, header, footer { max-width: 860px; margin: 0 auto; padding: 0 20px; }
header { padding-top: 28px; }
h1 { font-size: 1.5em; margin: 0 0 8px; overflow-wrap: anywhere; }
dl.meta { display: grid; grid-template-columns: max-content 1fr; gap: 2px 14px; color: var(--muted); font-size: 0.9em; margin: 0 0 20px; }
dl.meta dt { font-weight: 600; } dl.meta dd { margin: 0; overflow-wrap: anywhere; }
.msg { background: var(--card); border: 1px solid var(--line); border-radius: 10px; padding: 10px 14px; margin: 12px 0; }
.msg.user { background: var(--user); }
.msg.tool, .msg.system { background: var(--tool); }
.role { font-size: 0.8em; font-weight: 700; text-transform: uppercase; letter-spacing: 0.04em; color: var(--muted); margin: 0 0 4px; }
.role time { font-weight: 400; text-transform: none; margin-left: 8px; }
.text { white-space: pre-wrap; overflow-wrap: anywhere; margin: 0; }
pre { white-space: pre-wrap; overflow-wrap: anywhere; font: 13px/1.45 ui-monospace, "DejaVu Sans Mono", monospace;
  background: var(--tool); border: 1px solid var(--line); border-radius: 6px; padding: 8px; margin: 6px 0; max-height: 40em; overflow: auto; }
details { margin: 6px 0; } summary { cursor: pointer; color: var(--accent); }
.failed summary { color: #c62828; }
img { max-width: 100%; height: auto; border-radius: 6px; display: block; margin: 6px 0; }
.note { color: var(--muted); font-style: italic; }
.subagent { border-left: 3px solid var(--accent); padding-left: 12px; margin: 16px 0; }
.subagent > h2 { font-size: 1em; margin: 0; }
ul.index li { margin: 4px 0; } a { color: var(--accent); }
footer { color: var(--muted); font-size: 0.85em; padding: 20px; text-align: center; }
`;

function agentLabel(agent: string): string {
  return isAgentId(agent) ? agentInfo(agent).label : agent;
}

function document(title: string, body: string): string {
  return [
    '<!DOCTYPE html>',
    '<html lang="en">',
    '<head>',
    '<meta charset="utf-8">',
    `<meta http-equiv="Content-Security-Policy" content="${HTML_CONTENT_SECURITY_POLICY}">`,
    '<meta name="referrer" content="no-referrer">',
    '<meta name="viewport" content="width=device-width, initial-scale=1">',
    '<meta name="color-scheme" content="light dark">',
    `<title>${escapeHtml(title)}</title>`,
    `<style>${STYLE}</style>`,
    '</head>',
    '<body>',
    body,
    '<footer>Exported with Threadkeep — local, open source, no cloud.</footer>',
    '</body>',
    '</html>',
    '',
  ].join('\n');
}

function imagesHtml(message: SessionMessage): string {
  return (message.images ?? [])
    .map((image) => {
      const kept = exportableImage(image);
      if (!kept) return `<p class="note">${escapeHtml(missingImageNote(image))}</p>`;
      return `<img src="${kept.dataUrl}" alt="${escapeHtml(image.alt ?? 'Image')}">`;
    })
    .join('\n');
}

function collapsible(className: string, summary: string, inner: string): string {
  return `<details class="${className}"><summary>${escapeHtml(summary)}</summary>${inner}</details>`;
}

function pre(text: string): string {
  return `<pre>${escapeHtml(text)}</pre>`;
}

const ROLE_LABELS: Record<SessionMessage['role'], string> = { user: 'You', assistant: 'Assistant', tool: 'Tool', system: 'Note' };

function messageHtml(message: SessionMessage, options: ExportOptions): string {
  if (message.role === 'tool' && !options.includeToolCalls) return '';
  if (message.kind === 'injected-context' && !options.includeInjectedContext) return '';
  const text = outgoingText(message, 'text');
  const thinking = outgoingText(message, 'thinking');
  const toolInput = outgoingText(message, 'toolInput');
  const parts: string[] = [];
  if (message.role === 'tool') {
    const inner = (toolInput ? pre(toolInput) : '') + (text ? pre(text) : '');
    const exit = message.exitCode !== undefined ? ` (exit ${message.exitCode})` : message.failed ? ' (failed)' : '';
    parts.push(collapsible(message.failed ? 'tool failed' : 'tool', `Tool: ${message.toolName ?? 'tool'}${exit}`, inner));
  } else {
    if (thinking) parts.push(collapsible('thinking', 'Thinking', pre(thinking)));
    if (text) parts.push(`<p class="text">${escapeHtml(text)}</p>`);
    if (message.toolName) {
      const summary = `Tool call: ${message.toolName}`;
      parts.push(options.includeToolCalls && toolInput ? collapsible('tool', summary, pre(toolInput)) : `<p class="note">${escapeHtml(summary)}</p>`);
    }
  }
  const images = imagesHtml(message);
  if (images) parts.push(images);
  // A turn with nothing to read gets no card of its own.
  if (parts.length === 0) return '';
  const time = message.timestamp ? `<time>${escapeHtml(message.timestamp)}</time>` : '';
  return `<section class="msg ${message.role}"><p class="role">${ROLE_LABELS[message.role]}${time}</p>${parts.join('\n')}</section>`;
}

function metaRows(session: Session): string {
  const usage = sessionUsage(session);
  const rows: [string, string][] = [
    ['Agent', agentLabel(session.agent)],
    ['Project', session.project],
    ...(session.cwd ? ([['Working directory', session.cwd]] as [string, string][]) : []),
    ['Started', session.startedAt],
    ['Updated', session.updatedAt],
    ['Messages', String(session.messageCount)],
    ...(usage.models.length > 0 ? ([['Model', usage.models.join(', ')]] as [string, string][]) : []),
    ...(usage.inputTokens !== undefined || usage.outputTokens !== undefined
      ? ([['Tokens', `${usage.inputTokens ?? 0} in, ${usage.outputTokens ?? 0} out`]] as [string, string][])
      : []),
    ['Source file', session.filePath],
  ];
  return rows.map(([name, value]) => `<dt>${name}</dt><dd>${escapeHtml(value)}</dd>`).join('');
}

export function renderSessionHtml(session: Session, options: ExportOptions = { includeToolCalls: false }): string {
  const body: string[] = ['<header>', `<h1>${escapeHtml(session.title)}</h1>`, `<dl class="meta">${metaRows(session)}</dl>`, '</header>', '<main>'];
  forEachInConversation(session.messages, (item) => {
    if ('message' in item) {
      const html = messageHtml(item.message, options);
      if (html) body.push(html);
      return;
    }
    const inner = item.group.messages.map((m) => messageHtml(m, options)).filter(Boolean);
    body.push(`<section class="subagent"><h2>Sub-agent: ${escapeHtml(item.group.name)}</h2>`, ...inner, '</section>');
  });
  body.push('</main>');
  return document(session.title, body.join('\n'));
}

// The index of an export of all sessions, newest first as given.
export function renderHtmlIndex(sessions: readonly SessionSummaryRow[], fileNames: readonly string[]): string {
  const items = sessions.map((session, position) => {
    const details = `${agentLabel(session.agent)}, ${session.project}, ${cutUnits(session.updatedAt, 10)}, ${session.messageCount} messages`;
    // The names come from fileNames.ts: no quote, slash or colon can be in them.
    return `<li><a href="${escapeHtml(fileNames[position] ?? '')}">${escapeHtml(session.title)}</a> — ${escapeHtml(details)}</li>`;
  });
  const body = ['<header>', '<h1>Threadkeep — Index</h1>', `<p>Exported ${sessions.length} session(s).</p>`, '</header>', '<main>', '<ul class="index">', ...items, '</ul>', '</main>'];
  return document('Threadkeep — Index', body.join('\n'));
}
