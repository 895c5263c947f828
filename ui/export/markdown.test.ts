import { describe, expect, it } from 'vitest';
import type { Session } from '../model/session';
import { escapeLinkText, renderExportIndex, renderMarkdownExport, renderSessionMarkdown, type ExportOptions } from './markdown';
import { message, session, summaryOf } from './testing';

const front = (n: number, title = 'Fix the build (tests)') => [
  '---',
  `title: ${JSON.stringify(title)}`,
  'agent: "Codex"',
  'project: "app"',
  'started: "2025-03-04T10:00:00.000Z"',
  'updated: "2025-03-04T11:00:00.000Z"',
  `messages: ${n}`,
  '---',
  '',
];
const HEAD = [
  '# Fix the build (tests)',
  '',
  '- **Agent:** Codex',
  '- **Project:** app',
  '- **Started:** 2025-03-04T10:00:00.000Z',
  '- **Updated:** 2025-03-04T11:00:00.000Z',
];
const FOOT = ['', '---', '', '_Exported with Threadkeep — local, open source, no cloud._', ''];
const source = (n: number) => [
  `- **Messages:** ${n}`,
  '- **Source file:** `/h/r.jsonl` (read-only — exported by Threadkeep, never modified)',
  '',
  '---',
];

const conversation = session({
  messages: [
    message({ id: 'codex-0', role: 'user', text: 'Why does it fail?' }),
    message({ id: 'codex-1', role: 'assistant', text: 'Let me look.', thinking: 'secret plan', toolName: 'shell', toolInput: '{"cmd":"make"}' }),
    message({ id: 'codex-2', role: 'tool', toolName: 'shell', toolInput: '{"cmd":"make"}', text: 'error: x' }),
    message({ id: 'codex-3', role: 'system', text: '' }),
    message({ id: 'codex-4', role: 'user', text: '', images: [{ id: 'a', status: 'embedded' }, { id: 'b', status: 'remote' }] }),
    message({ id: 'codex-5', role: 'tool', text: '' }),
  ],
});

const cases: [string, Session, boolean, string[]][] = [
  [
    'without tool calls: tool messages leave no trace, a tool call line stays, thinking never shows',
    conversation,
    false,
    [
      ...front(6),
      ...HEAD,
      ...source(6),
      '', '## 👤 You', '', 'Why does it fail?', '',
      '', '## 🤖 Assistant', '', 'Let me look.', '',
      '', '> Tool call: `shell`', '',
      '', '## 👤 You', '', '> Image not kept (unreadable)', '> Image not kept (remote)', '',
      ...FOOT,
    ],
  ],
  [
    'with tool calls: JSON blocks, tool cards with their output, "tool" for a nameless tool',
    conversation,
    true,
    [
      ...front(6),
      ...HEAD,
      ...source(6),
      '', '## 👤 You', '', 'Why does it fail?', '',
      '', '## 🤖 Assistant', '', 'Let me look.', '',
      '', '> Tool call: `shell`', '', '```json', '{"cmd":"make"}', '```', '',
      '', '### 🔧 Tool: shell', '', '```json', '{"cmd":"make"}', '```', '', 'error: x', '',
      '', '## 👤 You', '', '> Image not kept (unreadable)', '> Image not kept (remote)', '',
      '', '### 🔧 Tool: tool', '',
      ...FOOT,
    ],
  ],
  [
    'a working directory gets its own line; an empty session has only head and foot',
    session({ cwd: '/home/u/app', messages: [] }),
    false,
    [...front(0), ...HEAD.slice(0, 4), '- **Working directory:** `/home/u/app`', ...HEAD.slice(4), ...source(0), ...FOOT],
  ],
  [
    'texts go in unescaped; images of a tool message follow its output',
    session({
      title: 'a *b* [c]',
      messages: [
        message({ role: 'assistant', text: '<b>x</b>\n# y' }),
        message({ role: 'tool', toolName: 'view', images: [{ id: 'i', status: 'embedded' }] }),
      ],
    }),
    true,
    [
      ...front(2, 'a *b* [c]'),
      '# a *b* [c]',
      ...HEAD.slice(1),
      ...source(2),
      '', '## 🤖 Assistant', '', '<b>x</b>\n# y', '',
      '', '### 🔧 Tool: view', '', '> Image not kept (unreadable)', '',
      ...FOOT,
    ],
  ],
];

describe('renderSessionMarkdown', () => {
  it.each(cases)('%s', (_name, s, includeToolCalls, lines) => {
    expect(renderSessionMarkdown(s, { includeToolCalls })).toBe(lines.join('\n'));
  });

  it("puts a sub-agent's conversation under its heading where its call was", () => {
    const sub = { id: 'a1', name: 'find todos' };
    const s = session({
      messages: [
        message({ id: 'u', role: 'user', text: 'Delegate' }),
        message({ id: 'call', role: 'tool', toolName: 'Task', toolInput: '{}' }),
        message({ id: 'r', role: 'assistant', text: 'All done' }),
        message({ id: 'sub-a1/0', role: 'assistant', text: 'Found 3 TODOs', parentCallId: 'call', subagent: sub }),
      ],
    });
    const text = renderSessionMarkdown(s, { includeToolCalls: true });
    const at = (part: string) => text.indexOf(part);
    expect(at('### 🔧 Tool: Task')).toBeLessThan(at('## 🧩 Sub-agent: find todos'));
    expect(at('## 🧩 Sub-agent: find todos')).toBeLessThan(at('Found 3 TODOs'));
    expect(at('_End of sub-agent: find todos_')).toBeLessThan(at('All done'));
  });

  it('leaves injected context out unless asked for; other notes stay', () => {
    const withContext = session({
      messages: [
        message({ id: 'codex-0', role: 'system', text: 'cwd: /srv/app', kind: 'injected-context' }),
        message({ id: 'codex-1', role: 'user', text: 'Why does it fail?' }),
        message({ id: 'codex-2', role: 'system', text: 'turn aborted' }),
      ],
    });
    const body = (includeInjectedContext?: boolean) =>
      renderSessionMarkdown(withContext, { includeToolCalls: true, includeInjectedContext }).split('---')[3];
    expect(body()).toBe(['', '', '## 👤 You', '', 'Why does it fail?', '', '', '> turn aborted', '', '', ''].join('\n'));
    expect(body(true)).toBe(['', '', '> cwd: /srv/app', '', '', '## 👤 You', '', 'Why does it fail?', '', '', '> turn aborted', '', '', ''].join('\n'));
  });

  it('begins with the front matter, then the title, an empty line and the agent line when there is no cwd', () => {
    expect(renderSessionMarkdown(session()).split('\n').slice(0, 12)).toEqual([...front(1), '# Fix the build (tests)', '', '- **Agent:** Codex']);
  });
});

describe('renderExportIndex', () => {
  const row = (title: string, project: string, updatedAt: string, agent = 'codex') =>
    summaryOf(session({ title, project, updatedAt, agent: agent as Session['agent'] }));

  it('groups by project in code-unit order, keeps the given order inside a group and escapes link texts', () => {
    const sessions = [
      row('Newest [draft]', 'app tools', '2025-05-01T00:00:00.000Z', 'claude-code'),
      row('Back\\slash', 'app', '2025-04-01T00:00:00.000Z'),
      row('Older', 'app tools', '2025-03-01T00:00:00.000Z', 'copilot'),
      row('Lost', 'Unknown project', '2025-02-01T00:00:00.000Z', 'kimi'),
      row('Zed', 'Zebra', '2025-01-01T00:00:00.000Z', 'dsh'),
    ];
    const names = ['n.md', 'b.md', 'o.md', 'l.md', 'z.md'];
    expect(renderExportIndex(sessions, names)).toBe(
      [
        '# Threadkeep — Index',
        '',
        'Exported 5 session(s).',
        '',
        '## Unknown project', '', '- [Lost](l.md) — Kimi Code, 2025-02-01, 1 messages', '',
        '## Zebra', '', '- [Zed](z.md) — DeepSeek Harness, 2025-01-01, 1 messages', '',
        '## app', '', '- [Back\\\\slash](b.md) — Codex, 2025-04-01, 1 messages', '',
        '## app tools',
        '',
        '- [Newest \\[draft\\]](n.md) — Claude Code, 2025-05-01, 1 messages',
        '- [Older](o.md) — GitHub Copilot CLI, 2025-03-01, 1 messages',
        '',
      ].join('\n'),
    );
  });

  it('names a session without a given file name from its own fields', () => {
    const index = renderExportIndex([row('Fix it', 'p', '2025-03-04T00:00:00.000Z')], []);
    expect(index).toContain('- [Fix it](2025-03-04-codex-Fix-it.md) — Codex, 2025-03-04, 1 messages');
  });

  it('escapes each backslash and bracket once', () => {
    expect(escapeLinkText('a[b]\\c]]')).toBe('a\\[b\\]\\\\c\\]\\]');
  });
});

const PNG = 'data:image/png;base64,iVBORw0KGgo=';

describe('renderMarkdownExport', () => {
  const body = (s: Session, options: ExportOptions) => renderMarkdownExport(s, options, 'stem').content.split('---')[3];

  it.each([
    ['a tool-only turn without tool calls', false, ['', '', '## 👤 You', '', 'Go', '', '', '']],
    ['a tool-only turn with tool calls', true, ['', '', '## 👤 You', '', 'Go', '', '', '> Tool call: `shell`', '', '```json', '{"cmd":"ls"}', '```', '', '', '']],
  ])('writes no empty heading for %s, nor for a turn of thinking alone', (_name, includeToolCalls, lines) => {
    const s = session({
      messages: [
        message({ role: 'user', text: 'Go' }),
        message({ role: 'assistant', text: '', thinking: 'hmm' }),
        message({ role: 'assistant', text: '', toolName: 'shell', toolInput: '{"cmd":"ls"}' }),
        message({ role: 'user', text: '' }),
      ],
    });
    expect(body(s, { includeToolCalls })).toBe(lines.join('\n'));
  });

  it('states model and usage in the front matter, quoting every text so a title cannot end it', () => {
    const s = session({
      title: 'a "quoted"\n---\nagent: evil',
      messages: [
        message({ role: 'assistant', text: 'x', usage: { model: 'gpt-5', inputTokens: 10, outputTokens: 2 } }),
        message({ role: 'assistant', text: 'y', usage: { model: 'gpt-5-mini', inputTokens: 5, cacheReadTokens: 7 } }),
      ],
    });
    const lines = renderSessionMarkdown(s).split('\n');
    const end = lines.indexOf('---', 1);
    expect(lines.slice(0, end + 1)).toEqual([
      '---',
      'title: "a \\"quoted\\"\\n---\\nagent: evil"',
      'agent: "Codex"',
      'project: "app"',
      'started: "2025-03-04T10:00:00.000Z"',
      'updated: "2025-03-04T11:00:00.000Z"',
      'messages: 2',
      'model: "gpt-5, gpt-5-mini"',
      'usage:',
      '  input_tokens: 15',
      '  output_tokens: 2',
      '  cache_read_tokens: 7',
      '---',
    ]);
  });

  it('writes images as files beside the document, or inside it by the option, and keeps no other data', () => {
    const s = session({
      messages: [
        message({
          role: 'user',
          text: 'see',
          images: [
            { id: 'a', status: 'embedded', mime: 'image/png', dataUrl: PNG, alt: 'shot [1]' },
            { id: 'b', status: 'embedded', mime: 'image/jpeg', dataUrl: 'data:image/jpeg;base64,/9j/' },
            { id: 'c', status: 'embedded', dataUrl: 'data:image/svg+xml;base64,PHN2Zz4=' },
            { id: 'd', status: 'embedded', dataUrl: 'javascript:alert(1)//data:image/png;base64,AAAA' },
            { id: 'e', status: 'remote', alt: 'from the web' },
          ],
        }),
      ],
    });
    const files = renderMarkdownExport(s, { includeToolCalls: false }, 'stem');
    expect(files.images).toEqual([
      { filename: 'stem-image-1.png', base64: 'iVBORw0KGgo=' },
      { filename: 'stem-image-2.jpg', base64: '/9j/' },
    ]);
    const imageLines = ['![shot \\[1\\]](<stem-image-1.png>)', '![Image](<stem-image-2.jpg>)', '> Image not kept (unreadable)', '> Image not kept (unreadable)', '> Image not kept (remote): from the web'];
    expect(files.content).toContain(imageLines.join('\n'));

    const inline = renderMarkdownExport(s, { includeToolCalls: false, inlineImages: true }, 'stem');
    expect(inline.images).toEqual([]);
    expect(inline.content).toContain(`![shot \\[1\\]](${PNG})\n![Image](data:image/jpeg;base64,/9j/)\n> Image not kept`);
    expect(inline.content).not.toMatch(/svg|javascript/);
  });

  it('fences a tool input with more backticks than it holds', () => {
    const s = session({ messages: [message({ role: 'tool', toolName: 'sh', toolInput: 'a ```\n```` b' })] });
    expect(body(s, { includeToolCalls: true })).toContain('`````json\na ```\n```` b\n`````\n');
  });
});
