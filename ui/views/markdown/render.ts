// The page's one Markdown rendering function: message bodies, thinking and
// release notes all become sanitised HTML here. Raw HTML in a message passes
// marked untouched and is filtered by DOMPurify; images are never loaded.
import DOMPurify, { type Config } from 'dompurify';
import { Marked, type Tokens } from 'marked';
import { escapeHtml } from './escape';
import { highlightCode, knowsLanguage } from './highlight';
import { openableTarget } from '../links';
import { OWN_CLASS_MARK, USER_PREFIX, ownClass, sanitizeStyle, userClass } from './attributes';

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
      body = markOwnClasses(highlightCode(token.text, language));
    } catch {
      // keep the escaped code
    }
  }
  return `<pre ${ownClass('code-block')}><code ${ownClass(`hljs language-${language ?? 'plaintext'}`)}>${body}</code></pre>\n`;
}

// highlight.js escapes the code it wraps, so every class attribute in its
// output is one of its own spans.
function markOwnClasses(html: string): string {
  return html.replace(/class="/g, `class="${OWN_CLASS_MARK} `);
}

function renderImage(token: Tokens.Image): string {
  const alt = token.text.trim();
  return `<span ${ownClass('md-image-placeholder')}>${alt === '' ? 'image' : escapeHtml(alt)}</span>`;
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
        const cls = c.align ? ` ${ownClass(alignClass[c.align])}` : '';
        return `<${tag}${cls}><div ${ownClass('md-table-cell')}>${this.parser.parseInline(c.tokens)}</div></${tag}>`;
      };
      const head = `<thead><tr>${token.header.map((c) => cell(c, 'th')).join('')}</tr></thead>`;
      const body =
        token.rows.length > 0
          ? `<tbody>${token.rows.map((row) => `<tr>${row.map((c) => cell(c, 'td')).join('')}</tr>`).join('')}</tbody>`
          : '';
      return `<div ${ownClass('md-table-wrap')} tabindex="0"><table>${head}${body}</table></div>\n`;
    },
  },
});

// Message text is hostile. Besides scripts and images, nothing in it may
// submit, navigate or load: no forms or form controls (a click would post to
// the page's own routes), no media, frames, embeds, meta, base or link
// elements, no attributes that name a URL to load or a form to send, and no
// SVG or MathML, whose elements can load and link too. Links stay: the
// page's link handler decides what a click on them does.
const FORBIDDEN_TAGS = [
  'img', 'image', 'picture',
  'form', 'input', 'button', 'select', 'option', 'optgroup', 'textarea', 'datalist', 'output', 'fieldset',
  'legend', 'label', 'keygen',
  'audio', 'video', 'source', 'track', 'canvas', 'map', 'area',
  'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'portal', 'fencedframe',
  'meta', 'base', 'link', 'style', 'template', 'slot', 'dialog',
];
const FORBIDDEN_ATTRS = [
  'action', 'formaction', 'formmethod', 'formenctype', 'formtarget', 'method', 'enctype', 'form',
  'src', 'srcset', 'lowsrc', 'dynsrc', 'poster', 'background', 'data', 'codebase', 'archive', 'ping', 'usemap',
  'popover', 'popovertarget', 'popovertargetaction', 'command', 'commandfor', 'http-equiv',
];

// CSS functions that load a resource. Comments are taken out first, and a
// style with any escape is dropped whole, since an escape can spell them all.
const LOADING_CSS = /\\|url\s*\(|image(?:-set)?\s*\(|cross-fade\s*\(|element\s*\(|src\s*\(|@import/i;

export function styleLoads(style: string): boolean {
  return LOADING_CSS.test(style.replace(/\/\*[\s\S]*?(?:\*\/|$)/g, ''));
}

// Ids and names get the user-content- prefix and data attributes go, so the
// page's own lookups and anchors never find a message's element.
const purifyConfig: Config = {
  USE_PROFILES: { html: true },
  ADD_ATTR: ['target', 'tabindex'],
  FORBID_TAGS: FORBIDDEN_TAGS,
  FORBID_ATTR: FORBIDDEN_ATTRS,
  ALLOW_DATA_ATTR: false,
  SANITIZE_NAMED_PROPS: true,
};

// An instance of its own, so these rules cannot leak into other callers.
const purifier = DOMPurify();
purifier.addHook('uponSanitizeAttribute', (_node, data) => {
  if (data.attrName === 'style') {
    data.attrValue = styleLoads(data.attrValue) ? '' : sanitizeStyle(data.attrValue);
    data.keepAttr = data.attrValue !== '';
  } else if (data.attrName === 'class') {
    data.attrValue = userClass(data.attrValue);
    data.keepAttr = data.attrValue !== '';
  }
});
// In-message anchors point at the prefixed ids; a web or mail link shows, as
// its hover text, the full address the desktop would be given.
purifier.addHook('afterSanitizeAttributes', (node) => {
  if (node.localName !== 'a') return;
  const href = node.getAttribute('href');
  if (href === null) return;
  if (href.startsWith('#') && !href.startsWith(`#${USER_PREFIX}`)) node.setAttribute('href', `#${USER_PREFIX}${href.slice(1)}`);
  const target = openableTarget(href);
  if (target !== null) node.setAttribute('title', target);
});

export function renderMarkdown(text: string): string {
  const html = marked.parse(text, { async: false }) as string;
  return purifier.sanitize(html, purifyConfig) as unknown as string;
}

// A text longer than this is not converted: the caller shows it as plain
// text, so no one message can hold up a frame.
export const MARKDOWN_LIMIT = 40_000;

// Bodies are converted once per text. The cache is bounded in entries and in
// characters kept (texts and their HTML), so a long reading session cannot
// grow it without end; the oldest texts go first.
const CACHE_LIMIT = 4000;
const CACHE_CHARS = 16_000_000;
const cache = new Map<string, string>();
let cachedChars = 0;

// The HTML of a text converted before, if it is still kept.
export function cachedMarkdown(text: string): string | undefined {
  return cache.get(text);
}

export function renderMarkdownCached(text: string): string {
  const hit = cache.get(text);
  if (hit !== undefined) return hit;
  const html = renderMarkdown(text);
  cache.set(text, html);
  cachedChars += text.length + html.length;
  while (cache.size > CACHE_LIMIT || (cachedChars > CACHE_CHARS && cache.size > 1)) {
    const [oldText, oldHtml] = cache.entries().next().value as [string, string];
    cache.delete(oldText);
    cachedChars -= oldText.length + oldHtml.length;
  }
  return html;
}
