// The page's one Markdown rendering function: message bodies, thinking and
// release notes all become sanitised HTML here. Raw HTML in a message passes
// marked untouched and is filtered by DOMPurify; images are never loaded.
import DOMPurify from 'dompurify';
import { Marked, type Tokens } from 'marked';
import { escapeHtml } from './escape';
import { highlightCode, knowsLanguage } from './highlight';

// The info text of a fence, trimmed and lower-cased, if highlight.js knows it.
export function resolveLanguage(info: string | undefined): string | null {
  const name = (info ?? '').trim().toLowerCase();
  if (name === 'tsx') return 'typescript';
  if (name === 'jsx') return 'javascript';
  return knowsLanguage(name) ? name : null;
}

function renderCode(token: Tokens.Code): string {
  const language = resolveLanguage(token.lang);
  let body = escapeHtml(token.text);
  if (language !== null) {
    try {
      body = highlightCode(token.text, language);
    } catch {
      // keep the escaped code
    }
  }
  return `<pre class="code-block"><code class="hljs language-${language ?? 'plaintext'}">${body}</code></pre>\n`;
}

function renderImage(token: Tokens.Image): string {
  const alt = token.text.trim();
  return `<span class="md-image-placeholder">${alt === '' ? 'image' : escapeHtml(alt)}</span>`;
}

const alignClass = { left: 'md-align-left', center: 'md-align-center', right: 'md-align-right' } as const;

const marked = new Marked({
  gfm: true,
  breaks: true,
  async: false,
  renderer: {
    code: renderCode,
    image: renderImage,
    table(token: Tokens.Table): string {
      const cell = (c: Tokens.TableCell, tag: 'th' | 'td') => {
        const cls = c.align ? ` class="${alignClass[c.align]}"` : '';
        return `<${tag}${cls}><div class="md-table-cell">${this.parser.parseInline(c.tokens)}</div></${tag}>`;
      };
      const head = `<thead><tr>${token.header.map((c) => cell(c, 'th')).join('')}</tr></thead>`;
      const body =
        token.rows.length > 0
          ? `<tbody>${token.rows.map((row) => `<tr>${row.map((c) => cell(c, 'td')).join('')}</tr>`).join('')}</tbody>`
          : '';
      return `<div class="md-table-wrap" tabindex="0"><table>${head}${body}</table></div>\n`;
    },
  },
});

const purifyConfig = {
  ADD_ATTR: ['target', 'tabindex'],
  FORBID_TAGS: ['img', 'image', 'picture'],
};

export function renderMarkdown(text: string): string {
  const html = marked.parse(text, { async: false }) as string;
  return DOMPurify.sanitize(html, purifyConfig) as unknown as string;
}

// Bodies are converted once per text. The cache is bounded so a long reading
// session cannot grow it without end; the oldest texts go first.
const CACHE_LIMIT = 4000;
const cache = new Map<string, string>();

export function renderMarkdownCached(text: string): string {
  const hit = cache.get(text);
  if (hit !== undefined) return hit;
  const html = renderMarkdown(text);
  cache.set(text, html);
  if (cache.size > CACHE_LIMIT) {
    const oldest = cache.keys().next();
    if (!oldest.done) cache.delete(oldest.value);
  }
  return html;
}
