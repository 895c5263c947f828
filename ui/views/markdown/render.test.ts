// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { escapeHtml } from './escape';
import { renderMarkdown, renderMarkdownCached, resolveLanguage } from './render';

function dom(html: string): HTMLElement {
  const div = document.createElement('div');
  div.innerHTML = html;
  return div;
}

describe('code blocks', () => {
  it.each([
    ['TSX', 'typescript', true],
    ['jsx', 'javascript', true],
    ['py', 'py', true],
    ['  Rust  ', 'rust', true],
    ['html', 'html', true],
    ['brainfuck', 'plaintext', false],
    ['python extra words', 'plaintext', false],
    ['', 'plaintext', false],
  ])('fence tagged %j gets class language-%s', (info, cls, highlighted) => {
    const root = dom(renderMarkdown('```' + info + '\nconst a = "<b>" & 1;\n```'));
    const code = root.querySelector('pre.code-block > code')!;
    expect(code.className).toBe(`hljs language-${cls}`);
    expect(code.querySelector('span') !== null).toBe(highlighted);
    expect(code.textContent).toBe('const a = "<b>" & 1;');
    expect(root.querySelector('b')).toBeNull();
  });

  it('indented code has no language and is escaped', () => {
    const root = dom(renderMarkdown('text\n\n    <script>x</script>\n'));
    const code = root.querySelector('pre.code-block > code')!;
    expect(code.className).toBe('hljs language-plaintext');
    expect(code.textContent).toContain('<script>x</script>');
  });

  it('only the sixteen registered languages are known', () => {
    for (const name of ['bash', 'cpp', 'csharp', 'css', 'diff', 'go', 'java', 'javascript', 'json', 'markdown',
      'python', 'rust', 'sql', 'typescript', 'xml', 'yaml']) {
      expect(resolveLanguage(name)).toBe(name);
    }
    expect(resolveLanguage('ruby')).toBeNull();
    expect(resolveLanguage('kotlin')).toBeNull();
  });
});

describe('images and raw html', () => {
  it('a Markdown image becomes its trimmed, escaped alternative text', () => {
    const root = dom(renderMarkdown('![ a <b> ](http://127.0.0.1:1/x.png) and ![](y.png)'));
    const spans = root.querySelectorAll('span.md-image-placeholder');
    expect([...spans].map((s) => s.textContent)).toEqual(['a <b>', 'image']);
    expect(root.querySelector('img')).toBeNull();
  });

  it('strips scripts, handlers, iframes, images and dangerous links', () => {
    const html = renderMarkdown(
      '<script>alert(1)</script><img src=x onerror="alert(2)"><svg onload="alert(3)"><circle r="1"/></svg>' +
        '<iframe src="http://127.0.0.1:9/"></iframe><picture><source srcset="x.png"></picture>\n\n' +
        '[js](javascript:alert(4)) <a href="file:///etc/passwd" target="_blank">f</a>',
    );
    expect(html).not.toMatch(/<script|onerror|onload|<iframe|<img|<picture|javascript:|file:/i);
    const root = dom(html);
    expect(root.querySelector('a[target="_blank"]')).not.toBeNull();
  });
});

describe('tables', () => {
  it('wraps the table, aligns cells and renders inline Markdown in them', () => {
    const root = dom(renderMarkdown('| a | b | c |\n|:--|:-:|--:|\n| **x** | `y` | z |\n'));
    const wrap = root.querySelector('div.md-table-wrap')!;
    expect(wrap.getAttribute('tabindex')).toBe('0');
    expect([...wrap.querySelectorAll('th')].map((c) => c.className)).toEqual([
      'md-align-left', 'md-align-center', 'md-align-right',
    ]);
    expect(wrap.querySelector('tbody td div.md-table-cell strong')?.textContent).toBe('x');
    expect(wrap.querySelector('tbody td:nth-child(2) code')?.textContent).toBe('y');
  });

  it('a table with a header row only has no tbody', () => {
    const root = dom(renderMarkdown('| a | b |\n|---|---|\n'));
    expect(root.querySelector('thead th div.md-table-cell')?.textContent).toBe('a');
    expect(root.querySelector('tbody')).toBeNull();
    expect(root.querySelector('th')?.className).toBe('');
  });
});

describe('text', () => {
  it('a single line break becomes a break (gfm and breaks)', () => {
    const root = dom(renderMarkdown('one\ntwo ~~gone~~'));
    expect(root.querySelector('br')).not.toBeNull();
    expect(root.querySelector('del')?.textContent).toBe('gone');
  });

  it('escapes the five characters with & first', () => {
    expect(escapeHtml(`&lt; <a href="x">'</a>`)).toBe('&amp;lt; &lt;a href=&quot;x&quot;&gt;&#39;&lt;/a&gt;');
  });

  it('the cache answers the same html for the same text', () => {
    const first = renderMarkdownCached('# Title\n\n*x*');
    expect(renderMarkdownCached('# Title\n\n*x*')).toBe(first);
    expect(first).toContain('<h1');
  });
});
