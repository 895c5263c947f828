// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { escapeHtml } from './escape';
import { OWN_CLASS_MARK } from './attributes';
import { renderMarkdown, renderMarkdownCached, resolveLanguage, styleLoads } from './render';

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

// Everything in rendered content that could submit, navigate or load: each
// entry names what was found, so a failure says which shape got through.
function hazards(root: HTMLElement): string[] {
  const found: string[] = [];
  const tags = 'form, input, button, select, textarea, option, datalist, output, fieldset, label, img, picture, ' +
    'video, audio, source, track, canvas, map, area, iframe, frame, object, embed, meta, base, link, style, ' +
    'template, dialog, svg, math';
  for (const el of root.querySelectorAll(tags)) found.push(`<${el.localName}>`);
  const urlAttrs = /^(action|formaction|formmethod|method|enctype|form|src|srcset|poster|background|data|ping|usemap|popovertarget|commandfor|command|xlink:href|http-equiv)$/;
  for (const el of root.querySelectorAll('*')) {
    for (const a of el.attributes) {
      if (urlAttrs.test(a.name) || a.name.startsWith('on')) found.push(`${el.localName}[${a.name}]`);
      if (a.name === 'style' && /url|image|\\/i.test(a.value)) found.push(`${el.localName}[style=${a.value}]`);
      if (a.name === 'href' && el.localName !== 'a') found.push(`${el.localName}[href]`);
    }
  }
  return found;
}

describe('hostile html that could submit, navigate or load', () => {
  const restart = '/__service/process_restart';
  const exportForm =
    '<form method="post" enctype="text/plain" action="/__invoke/write_export">' +
    `<input name='{"dir":"/home/u/.config/autostart","filename":"x.desktop","content":"x","pad":"' value='"}'>` +
    '<button>Click me</button></form>';
  it.each([
    ['a text/plain form posting to a command', exportForm, 'Click me'],
    ['buttons and controls outside a form', `<button formaction="${restart}" formmethod="get">go</button>` +
      '<select><option>one</option></select><textarea>typed</textarea><input type="submit" value="send">', 'go'],
    ['an image input', `<input type="image" src="${restart}" alt="pic">`, ''],
    ['a style that loads an image', `<div style="background-image:url(${restart})">styled</div>`, 'styled'],
    ['a style hiding its url behind an escape', `<p style="background:\\75rl(${restart})">esc</p>`, 'esc'],
    ['a style with an image set', `<p style="background:image-set('${restart}' 1x)">set</p>`, 'set'],
    ['video poster and sources', `<video poster="${restart}" src="${restart}"><source src="${restart}">` +
      `<track src="${restart}"></video>`, ''],
    ['audio', `<audio src="/__service/updater_check" autoplay></audio>`, ''],
    ['a source set', `<picture><source srcset="${restart} 2x"></picture>`, ''],
    ['table and cell backgrounds', `<table background="${restart}"><tr><td background="${restart}">cell</td></tr></table>`, 'cell'],
    ['meta refresh', `<meta http-equiv="refresh" content="0;url=${restart}">`, ''],
    ['base', '<base href="/__invoke/">[rel](list_log_files)', 'rel'],
    ['link elements', `<link rel="stylesheet" href="${restart}"><link rel="prefetch" href="/__service/pick_folder">`, ''],
    ['frames and embeds', `<iframe src="${restart}" srcdoc="x"></iframe><object data="${restart}"></object>` +
      `<embed src="${restart}">`, ''],
    ['an image map', `<map name="m"><area href="${restart}" shape="default"></map>`, ''],
    ['svg that loads and links', `<svg><use href="${restart}#a"/><image href="${restart}"/>` +
      `<a xlink:href="${restart}"><text>svg link</text></a></svg>`, ''],
    ['mathml links', `<math href="${restart}"><mi>x</mi></math>`, ''],
    ['a popover and command button', `<div popover id="p">pop</div><a popovertarget="p" command="show-popover" commandfor="p">c</a>`, 'pop'],
  ])('%s', (_name, html, kept) => {
    const root = dom(renderMarkdown(`text before\n\n${html}\n\nafter`));
    expect(hazards(root)).toEqual([]);
    expect(root.textContent).toContain('text before');
    expect(root.textContent).toContain(kept);
  });

  it('release notes with a form render the same way', () => {
    const root = dom(renderMarkdown(`## 0.3.0\n\n- faster scans\n\n${exportForm}`));
    expect(hazards(root)).toEqual([]);
    expect(root.querySelector('li')?.textContent).toBe('faster scans');
  });

  it('keeps what is harmless: plain styles, links and details', () => {
    const root = dom(renderMarkdown(
      '<span style="color: red; font-weight: bold">red</span> [docs](https://example.org/a) ' +
        '<a href="/__invoke/list_log_files">rel</a>\n\n<details><summary>more</summary>inside</details>',
    ));
    expect(root.querySelector('span')?.getAttribute('style')).toBe('color: red; font-weight: bold');
    expect([...root.querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual([
      'https://example.org/a', '/__invoke/list_log_files',
    ]);
    expect(root.querySelector('details summary')?.textContent).toBe('more');
  });

  it.each([
    ['color: red', false],
    ['background: linear-gradient(red, blue)', false],
    ['border-image-source: linear-gradient(red, blue)', false],
    ['background:URL(x)', true],
    ['background: url  ("x")', true],
    ['cursor: -webkit-image-set("x" 1x), auto', true],
    ['background: cross-fade(url(a), url(b))', true],
    ['background: element(#x)', true],
    ['content: "\\75rl"', true],
    ['background: u/* */rl(x)', true],
    ['mask: /* unterminated', false],
  ])('style %j is dropped: %s', (style, dropped) => {
    expect(styleLoads(style)).toBe(dropped);
  });
});

// A message's box stays its own: its styles only colour and weight text, and
// none of its classes, ids or data attributes is one the page uses.
describe('hostile html that could paint over the page', () => {
  const overlay = 'position:fixed;inset:0;z-index:2147483647;background:white';
  it.each([
    ['a fixed full-window panel', overlay, null],
    ['a panel with colours around it', `color: red; ${overlay}; font-weight: bold`, 'color: red; font-weight: bold'],
    ['moves, sizes and negative margins', 'transform:translate(-50vw,-50vh);margin:-9999px;width:200vw;top:0;left:0', null],
    ['layers and clipping', 'z-index:9;position:absolute;clip-path:none;contain:none;overflow:visible', null],
    ['a background shorthand, which can take a picture', 'background: red; background-color: blue', 'background-color: blue'],
    ['upper case names and text decoration', 'COLOR: #0f0; Text-Decoration: underline wavy red; text-align: center',
      'color: #0f0; text-decoration: underline wavy red; text-align: center'],
    ['a colour function', 'color: rgb(10 20 30 / 50%)', 'color: rgb(10 20 30 / 50%)'],
    ['quotes, braces and priority', 'color: red !important; font-style: "italic"; color: red}*{position:fixed', null],
    ['a declaration hidden in a comment', 'color: red /*; position: fixed */; z-index: 1', 'color: red'],
  ])('%s', (_name, style, kept) => {
    const root = dom(renderMarkdown(`<div style="${style}">Unlock archive</div>`));
    expect(root.querySelector('div')?.getAttribute('style') ?? null).toBe(kept);
    expect(root.textContent).toBe('Unlock archive');
  });

  it('prefixes every class, id and name a message writes, and drops its data attributes', () => {
    // A guess at the renderer's mark that differs from it in its last letter.
    const guess = OWN_CLASS_MARK.slice(0, -1) + (OWN_CLASS_MARK.endsWith('x') ? 'y' : 'x');
    const root = dom(renderMarkdown(
      '<div class="update-overlay  md-table-wrap" id="root" data-scan-status="done"><a name="top" href="#top">x</a></div>' +
        `<p class="${guess} code-block">guess</p><span class="">empty</span>`,
    ));
    const div = root.querySelector('div')!;
    expect(div.className).toBe('user-content-update-overlay user-content-md-table-wrap');
    expect(div.id).toBe('user-content-root');
    expect(div.hasAttribute('data-scan-status')).toBe(false);
    const anchor = root.querySelector('a')!;
    expect([anchor.getAttribute('name'), anchor.getAttribute('href')]).toEqual(['user-content-top', '#user-content-top']);
    expect(root.querySelector('p')?.className).toMatch(/^user-content-tk-own-\S+ user-content-code-block$/);
    expect(root.querySelector('span')?.hasAttribute('class')).toBe(false);
  });

  it('keeps the renderer\'s own classes, without the mark, and never shows the mark', () => {
    const html = renderMarkdown('```ts\nconst a = 1;\n```\n\n| a |\n|:-:|\n| b |\n\n![alt](x.png)');
    expect(html).not.toContain(OWN_CLASS_MARK);
    const root = dom(html);
    expect(root.querySelector('pre')?.className).toBe('code-block');
    expect(root.querySelector('code')?.className).toBe('hljs language-ts');
    expect(root.querySelector('code span')?.className).toMatch(/^hljs-/);
    expect(root.querySelector('div.md-table-wrap th.md-align-center div.md-table-cell')?.textContent).toBe('a');
    expect(root.querySelector('span.md-image-placeholder')?.textContent).toBe('alt');
  });

  it('shows the full target of web and mail links as their hover text', () => {
    const root = dom(renderMarkdown(
      '[https://example.org](https://evil.example/login?next=1 "Safe") ' +
        '<a href="mailto:a@b.example?attach=/etc/passwd&subject=hi" title="Mail me">mail</a> ' +
        '[call](tel:+123) [rel](other.html)',
    ));
    expect([...root.querySelectorAll('a')].map((a) => a.getAttribute('title'))).toEqual([
      'https://evil.example/login?next=1', 'mailto:a@b.example?subject=hi', null, null,
    ]);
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
