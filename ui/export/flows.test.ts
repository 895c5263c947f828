import { describe, expect, it, vi } from 'vitest';
import { makeTranslate } from '../i18n';
import type { Session, SessionSummaryRow } from '../model/session';
import { deferred } from '../testing/fakeCore';
import { fakeInvoke } from '../testing/fakeInvoke';
import { createExporter, type ExportDeps, type ExportProgress } from './flows';
import { renderSessionMarkdown } from './markdown';
import { message, session, summaryOf } from './testing';

interface Written {
  dir: string;
  filename: string;
  content: string;
  encoding?: string;
  append?: boolean;
}

function setup(overrides: Partial<ExportDeps> = {}) {
  const written: Written[] = [];
  const failing = new Set<string>();
  const sessions = new Map<string, Session | null | Error>();
  let clock = 0;
  let folder: string | null = '/out';
  const deps: ExportDeps = {
    invoke: fakeInvoke({
      write_export: (w: Written) => {
        if (failing.has(w.filename)) return Promise.reject(`cannot write ${w.filename}`);
        const earlier = w.append ? written.find((e) => e.filename === w.filename) : undefined;
        if (earlier) earlier.content += w.content;
        else written.push(w);
        return Promise.resolve(`${w.dir}/${w.filename}`);
      },
    }),
    pickFolder: () => Promise.resolve(folder),
    getSession: (summary: SessionSummaryRow) => {
      clock += 100;
      const found = sessions.get(summary.id);
      if (found instanceof Error) return Promise.reject(found);
      return Promise.resolve(found === undefined ? null : found);
    },
    translate: () => makeTranslate('en'),
    inDesktopShell: () => true,
    now: () => clock,
    ...overrides,
  };
  const exporter = createExporter(deps);
  const add = (s: Session, parsed: Session | null | Error = s) => {
    sessions.set(s.id, parsed);
    return summaryOf(s);
  };
  return {
    exporter,
    written,
    failing,
    add,
    setFolder: (f: string | null) => (folder = f),
  };
}

const named = (n: number, fields: Partial<Session> = {}) =>
  session({ id: `codex:/h/${n}`, filePath: `/h/${n}`, title: `Session ${n}`, updatedAt: `2025-01-0${n}T00:00:00.000Z`, ...fields });

describe('exporting one session', () => {
  it('writes the parsed session under its own name and reports where', async () => {
    const { exporter, written, add } = setup();
    const s = named(1, { messages: [message({ role: 'tool', toolName: 'sh', text: 'out' })] });
    await exporter.exportOne(add(s), { includeToolCalls: true });
    expect(written).toEqual([
      { dir: '/out', filename: '2025-01-01-codex-Session-1.md', content: renderSessionMarkdown(s, { includeToolCalls: true }) },
    ]);
    expect(exporter.getState()).toEqual({ busy: false, error: null, result: 'Exported 2025-01-01-codex-Session-1.md to /out' });
  });

  it.each([
    ['a cancelled folder choice', null, named(1)],
    ['an empty folder text', '', named(1)],
  ])('%s ends without any notice', async (_name, folder, s) => {
    const { exporter, written, add, setFolder } = setup();
    setFolder(folder);
    await exporter.exportOne(add(s), { includeToolCalls: false });
    expect(written).toEqual([]);
    expect(exporter.getState()).toEqual({ busy: false, error: null, result: null });
  });

  it('ends without notice when the source yields no session, and shows a failed write', async () => {
    const { exporter, written, failing, add } = setup();
    await exporter.exportOne(add(named(1), null), { includeToolCalls: false });
    expect(exporter.getState()).toEqual({ busy: false, error: null, result: null });

    failing.add('2025-01-02-codex-Session-2.md');
    await exporter.exportOne(add(named(2)), { includeToolCalls: false });
    expect(written).toEqual([]);
    expect(exporter.getState()).toEqual({ busy: false, error: 'cannot write 2025-01-02-codex-Session-2.md', result: null });
  });

  it('shows a failing folder picker and a failing read as the export error', async () => {
    const picker = setup({ pickFolder: () => Promise.reject('no portal') });
    await picker.exporter.exportOne(picker.add(named(1)), { includeToolCalls: false });
    expect(picker.exporter.getState().error).toBe('no portal');

    const { exporter, add } = setup();
    await exporter.exportOne(add(named(1), new Error('read failed')), { includeToolCalls: false });
    expect(exporter.getState()).toEqual({ busy: false, error: 'read failed', result: null });
  });

  it('ignores a request while another export holds the guard, and does nothing outside the shell', async () => {
    const gate = deferred<string | null>();
    const { exporter, written, add } = setup({ pickFolder: () => gate.promise });
    const first = exporter.exportOne(add(named(1)), { includeToolCalls: false });
    expect(exporter.getState().busy).toBe(true);
    await exporter.exportAll([add(named(2))], { includeToolCalls: false });
    gate.resolve('/out');
    await first;
    expect(written.map((w) => w.filename)).toEqual(['2025-01-01-codex-Session-1.md']);
    expect(exporter.getState().busy).toBe(false);

    const outside = setup({ inDesktopShell: () => false });
    await outside.exporter.exportOne(outside.add(named(1)), { includeToolCalls: false });
    await outside.exporter.exportAll([outside.add(named(2))], { includeToolCalls: false });
    expect(outside.written).toEqual([]);
    expect(outside.exporter.getState().busy).toBe(false);
  });
});

describe('exporting all sessions', () => {
  it('writes the index first, then every session newest first under the precomputed names', async () => {
    const { exporter, written, add } = setup();
    const older = named(1, { title: 'Same' });
    const newer = named(2, { title: 'same' });
    // The parsed session's title differs from the summary's: the name still follows the summary.
    const summaries = [add(older, { ...older, title: 'Renamed since' }), add(newer)];
    await exporter.exportAll(summaries, { includeToolCalls: false });
    expect(written.map((w) => w.filename)).toEqual(['index.md', '2025-01-02-codex-same.md', '2025-01-01-codex-Same.md']);
    expect(written[0].content).toContain('- [same](2025-01-02-codex-same.md)');
    expect(written[2].content).toContain('\n# Renamed since\n');
    expect(exporter.getState()).toEqual({ busy: false, error: null, result: 'Exported 2 sessions and index.md to /out' });
    expect(exporter.progress.getState()).toBeNull();
  });

  it('lists a vanished session in the index, writes no file for it and reports it skipped', async () => {
    const { exporter, written, add } = setup();
    const summaries = [add(named(1)), add(named(2), null)];
    await exporter.exportAll(summaries, { includeToolCalls: false });
    expect(written.map((w) => w.filename)).toEqual(['index.md', '2025-01-01-codex-Session-1.md']);
    expect(written[0].content).toContain('(2025-01-02-codex-Session-2.md)');
    expect(exporter.getState()).toEqual({ busy: false, error: 'Could not read 1 session; it was skipped.', result: null });
  });

  it('goes on after a failed write and ends with the last error', async () => {
    const { exporter, written, failing, add } = setup();
    const summaries = [1, 2, 3, 4].map((n) => add(named(n)));
    failing.add('2025-01-03-codex-Session-3.md').add('2025-01-01-codex-Session-1.md');
    const errors: (string | null)[] = [];
    exporter.subscribe(() => errors.push(exporter.getState().error));
    await exporter.exportAll(summaries, { includeToolCalls: false });
    expect(written.map((w) => w.filename).sort()).toEqual([
      '2025-01-02-codex-Session-2.md',
      '2025-01-04-codex-Session-4.md',
      'index.md',
    ]);
    expect(errors).toContain('cannot write 2025-01-03-codex-Session-3.md');
    expect(exporter.getState()).toEqual({ busy: false, error: 'cannot write 2025-01-01-codex-Session-1.md', result: null });
  });

  it('writes no session when the index cannot be written, and nothing for an empty list', async () => {
    const { exporter, written, failing, add } = setup();
    failing.add('index.md');
    await exporter.exportAll([add(named(1))], { includeToolCalls: false });
    expect(written).toEqual([]);
    expect(exporter.getState()).toEqual({ busy: false, error: 'cannot write index.md', result: null });

    failing.clear();
    await exporter.exportAll([], { includeToolCalls: false });
    expect(written).toEqual([]);
  });

  it('publishes progress at most every 150 ms and once at the end, then clears it', async () => {
    const { exporter, add } = setup();
    const summaries = [1, 2, 3, 4, 5, 6, 7].map((n) => add(named(n)));
    const seen: (ExportProgress | null)[] = [];
    exporter.progress.subscribe(() => seen.push(exporter.progress.getState()));
    await exporter.exportAll(summaries, { includeToolCalls: false });
    // Each read advances the fake clock by 100 ms; three lanes read before any finishes.
    expect(seen).toEqual([{ done: 0, total: 7 }, { done: 1, total: 7 }, { done: 3, total: 7 }, { done: 5, total: 7 }, { done: 7, total: 7 }, null]);
  });
});

describe('exporting in each format', () => {
  const PNG = 'data:image/png;base64,iVBORw0KGgo=';
  const withImage = (n: number) =>
    named(n, { messages: [message({ role: 'user', text: `hello ${n}`, images: [{ id: 'i', status: 'embedded', mime: 'image/png', dataUrl: PNG }] })] });

  it('writes one session as HTML, as JSON, and as Markdown with its image beside it', async () => {
    const { exporter, written, add } = setup();
    const summary = add(withImage(1));
    await exporter.exportOne(summary, { includeToolCalls: false, format: 'html' });
    await exporter.exportOne(summary, { includeToolCalls: false, format: 'json' });
    await exporter.exportOne(summary, { includeToolCalls: false, format: 'markdown' });
    expect(written.map((w) => [w.filename, w.encoding])).toEqual([
      ['2025-01-01-codex-Session-1.html', undefined],
      ['2025-01-01-codex-Session-1.json', undefined],
      ['2025-01-01-codex-Session-1.md', undefined],
      ['2025-01-01-codex-Session-1-image-1.png', 'base64'],
    ]);
    expect(written[0].content).toContain(`<img src="${PNG}"`);
    expect(JSON.parse(written[1].content)).toMatchObject({ schema_version: 1, messages: [{ text: 'hello 1', images: [{ dataUrl: PNG }] }] });
    expect(written[2].content).toContain('![Image](<2025-01-01-codex-Session-1-image-1.png>)');
    expect(written[3].content).toBe('iVBORw0KGgo=');
    expect(exporter.getState().result).toBe('Exported 2025-01-01-codex-Session-1.md to /out');
  });

  it('writes all sessions as HTML with index.html linking each file', async () => {
    const { exporter, written, add } = setup();
    await exporter.exportAll([add(named(1)), add(named(2, { title: '<b>x</b>' }))], { includeToolCalls: false, format: 'html' });
    expect(written.map((w) => w.filename)).toEqual(['index.html', '2025-01-02-codex--b-x--b.html', '2025-01-01-codex-Session-1.html']);
    expect(written[0].content).toContain('<a href="2025-01-02-codex--b-x--b.html">&lt;b&gt;x&lt;/b&gt;</a>');
    expect(exporter.getState().result).toBe('Exported 2 sessions and index.html to /out');
  });

  it('writes all sessions as JSON Lines, newest first, in parts that keep the order whatever lane finishes first', async () => {
    const reads = new Map<string, ReturnType<typeof deferred<Session | null>>>();
    const { exporter, written, add } = setup({
      getSession: (summary) => {
        const gate = deferred<Session | null>();
        reads.set(summary.id, gate);
        return gate.promise;
      },
    });
    const sessions = [1, 2, 3, 4].map((n) => named(n));
    const running = exporter.exportAll(sessions.map((s) => add(s)), { includeToolCalls: false, format: 'json' });
    const settle = async (n: number, value: Session | null) => {
      await vi.waitFor(() => expect(reads.has(`codex:/h/${n}`)).toBe(true));
      reads.get(`codex:/h/${n}`)!.resolve(value);
    };
    // Newest first: 4, 3, 2 start; 2 finishes first, 3 has vanished.
    await settle(2, sessions[1]);
    await settle(3, null);
    await settle(4, sessions[3]);
    await settle(1, sessions[0]);
    await running;
    expect(written.map((w) => w.filename)).toEqual(['sessions.jsonl']);
    const lines = written[0].content.split('\n');
    expect(lines.pop()).toBe('');
    expect(lines.map((line) => JSON.parse(line).id)).toEqual(['codex:/h/4', 'codex:/h/2', 'codex:/h/1']);
    expect(exporter.getState().error).toBe('Could not read 1 session; it was skipped.');
  });
});
