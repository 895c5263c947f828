// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import type { Session } from '../model/session';
import { escapeHtml, HTML_CONTENT_SECURITY_POLICY, renderHtmlIndex, renderSessionHtml } from './html';
import { message, session, summaryOf } from './testing';

const PNG = 'data:image/png;base64,iVBORw0KGgo=';

// The shapes the hardening suites throw at the view, and a few more aimed at
// a document of its own: closing its style, title or comments early.
const HOSTILE = [
  `<script>window.__pwned = 1</script>`,
  `<img src="http://127.0.0.1:9/img" onerror="window.__pwned = 2">`,
  `<svg onload="window.__pwned = 3"><circle r="4"/></svg>`,
  `<a href="javascript:window.__pwned=5">raw js</a>`,
  `<iframe src="http://127.0.0.1:9/iframe"></iframe><object data="x"></object>`,
  `<meta http-equiv="refresh" content="0;url=http://127.0.0.1:9/">`,
  `<base href="http://127.0.0.1:9/"><link rel="stylesheet" href="http://127.0.0.1:9/s.css">`,
  `<form action="/__invoke/write_export"><button>Write</button></form>`,
  `</style><script>1</script>`,
  `</title><script>1</script>`,
  `--><!--<script>1</script>`,
  `" onmouseover="window.__pwned=6" x="`,
  `' onfocus='window.__pwned=7' autofocus x='`,
  `<div style="position:fixed;inset:0;background:url(http://127.0.0.1:9/bg.png)">cover</div>`,
  `&lt;script&gt; already escaped &amp;`,
  `lone \ud800 surrogate and a NUL \u0000`,
];

const ALLOWED_ELEMENTS = new Set(['HTML', 'HEAD', 'META', 'TITLE', 'STYLE', 'BODY', 'HEADER', 'H1', 'H2', 'DL', 'DT', 'DD', 'MAIN', 'SECTION', 'P', 'TIME', 'DETAILS', 'SUMMARY', 'PRE', 'IMG', 'FOOTER', 'UL', 'LI', 'A']);

function parse(html: string): Document {
  return new DOMParser().parseFromString(html, 'text/html');
}

// A session with the hostile text in every field that reaches the document.
function hostileSession(text: string): Session {
  const sub = { id: 's', name: text };
  return session({
    title: text,
    project: text,
    cwd: text,
    filePath: text,
    messages: [
      message({ id: 'u', role: 'user', text, timestamp: text, images: [{ id: 'i', status: 'embedded', mime: 'image/png', dataUrl: PNG, alt: text }] }),
      message({ id: 'a', role: 'assistant', text, thinking: text, toolName: text, toolInput: text, usage: { model: text } }),
      message({ id: 't', role: 'tool', text, toolName: text, toolInput: text, failed: true }),
      message({ id: 'n', role: 'system', text }),
      message({ id: 'sub', role: 'assistant', text, parentCallId: 'a', subagent: sub }),
      message({ id: 'x', role: 'user', text, images: [{ id: 'j', status: 'embedded', dataUrl: `data:image/svg+xml;base64,PHN2Zz4=`, alt: text }] }),
    ],
  });
}

describe('renderSessionHtml against hostile texts', () => {
  it.each(HOSTILE)('%s stays text in every field', (text) => {
    const html = renderSessionHtml(hostileSession(text), { includeToolCalls: true });
    const doc = parse(html);
    const elements = [...doc.querySelectorAll('*')];
    expect(elements.map((el) => el.tagName).filter((tag) => !ALLOWED_ELEMENTS.has(tag))).toEqual([]);
    expect(elements.flatMap((el) => [...el.attributes].map((a) => a.name)).filter((name) => name.startsWith('on') || name === 'style' || name === 'href' || name === 'srcset')).toEqual([]);
    expect([...doc.querySelectorAll('img')].map((img) => img.getAttribute('src'))).toEqual([PNG]);
    expect(doc.querySelectorAll('style')).toHaveLength(1);
    expect(doc.querySelectorAll('meta[http-equiv]')).toHaveLength(1);
    expect(doc.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute('content')).toBe(HTML_CONTENT_SECURITY_POLICY);
    // The text reads back as it was (lone surrogates as U+FFFD).
    const readable = text.replace(/[\ud800-\udfff]/g, '\ufffd').replace(/\u0000/g, '\ufffd');
    expect(doc.title).toBe(readable.trim().replace(/\s+/g, ' '));
    expect(doc.querySelector('h1')?.textContent).toBe(readable);
    expect(doc.querySelector('.msg.user .text')?.textContent).toBe(readable);
    expect(doc.querySelector('.msg.user img')?.getAttribute('alt')).toBe(readable);
    expect(doc.querySelector('.subagent h2')?.textContent).toBe(`Sub-agent: ${readable}`);
  });

  it('escapes the five characters that can open markup or leave an attribute', () => {
    expect(escapeHtml(`<a href="x" title='y'>&amp;</a>`)).toBe('&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;');
  });
});

describe('renderSessionHtml', () => {
  const s = session({
    messages: [
      message({ id: 'u', role: 'user', text: 'Why?' }),
      message({ id: 'a', role: 'assistant', text: 'Look.', thinking: 'plan', toolName: 'shell', toolInput: '{"cmd":"make"}' }),
      message({ id: 't', role: 'tool', toolName: 'shell', text: 'error: x', exitCode: 2, failed: true }),
      message({ id: 'e', role: 'assistant', text: '' }),
      message({ id: 'c', role: 'system', text: 'cwd: /srv', kind: 'injected-context' }),
    ],
  });

  it('folds thinking and tool output into details, and leaves out what was not asked for', () => {
    const full = parse(renderSessionHtml(s, { includeToolCalls: true, includeInjectedContext: true }));
    expect([...full.querySelectorAll('details > summary')].map((el) => el.textContent)).toEqual(['Thinking', 'Tool call: shell', 'Tool: shell (exit 2)']);
    expect(full.querySelector('details.tool.failed pre')?.textContent).toBe('error: x');
    expect([...full.querySelectorAll('section.msg')].map((el) => el.className)).toEqual(['msg user', 'msg assistant', 'msg tool', 'msg system']);

    const plain = parse(renderSessionHtml(s, { includeToolCalls: false }));
    expect([...plain.querySelectorAll('section.msg')].map((el) => el.className)).toEqual(['msg user', 'msg assistant']);
    expect(plain.querySelector('.msg.assistant .note')?.textContent).toBe('Tool call: shell');
  });

  it('follows the reader\'s light or dark scheme and needs no script', () => {
    const html = renderSessionHtml(s);
    expect(html).toContain('@media (prefers-color-scheme: dark)');
    expect(html).toContain('<meta name="color-scheme" content="light dark">');
    expect(html).not.toMatch(/<script|https?:\/\//i);
  });
});

describe('renderHtmlIndex', () => {
  it('links each file by its name and escapes titles and projects', () => {
    const rows = [summaryOf(session({ title: '<b>x</b>', project: '"p"' }))];
    const doc = parse(renderHtmlIndex(rows, ['2025-03-04-codex--b-x--b.html']));
    const link = doc.querySelector('ul.index a');
    expect(link?.getAttribute('href')).toBe('2025-03-04-codex--b-x--b.html');
    expect(link?.textContent).toBe('<b>x</b>');
    expect(doc.querySelector('ul.index li')?.textContent).toContain('Codex, "p", 2025-03-04, 1 messages');
  });
});
