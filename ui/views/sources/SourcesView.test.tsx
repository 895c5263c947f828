// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { makeTranslate, type Language } from '../../i18n';
import { AGENT_REGISTRY } from '../../model/agents';
import type { SessionSummaryRow } from '../../model/session';
import { keptFailures, sourceFigures, type SourceFailure } from '../../scan/failures';
import type { RetentionSetting, SourcePlace } from '../../state/records';
import { SourcesView, type SourcesOperations } from './SourcesView';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let host: HTMLElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
});

const oversize: SourceFailure = { path: '/h/.claude/projects/p/big.jsonl', stage: 'read', error: 'file over 50 MB, skipped: /h/.claude/projects/p/big.jsonl' };
const notUtf8: SourceFailure = { path: '/h/.claude/projects/p/bad.jsonl', stage: 'read', error: 'cannot read /h/.claude/projects/p/bad.jsonl: stream did not contain valid UTF-8' };

function summary(path: string, removedAt?: string): SessionSummaryRow {
  return {
    sourceKey: path, id: `claude-code:${path}`, agent: 'claude-code', title: 't', project: 'p', cwd: '/w', startedAt: '',
    updatedAt: '', messageCount: 1, userMessageCount: 1, codeBlockCount: 0, filePath: path, sourceStamp: 's', parserVersion: 1,
    ...(removedAt ? { removedAt } : {}),
  } as SessionSummaryRow;
}

async function render(lang: Language, retention: RetentionSetting[], ops: Partial<SourcesOperations> = {}) {
  const failed = new Map([[oversize.path, oversize], [notUtf8.path, notUtf8]]);
  const known = new Map([
    [oversize.path, null],
    [notUtf8.path, null],
    ['/h/.claude/projects/p/ok.jsonl', { ok: true, skippedLines: 4 }],
  ]);
  const agentOf = new Map([...known.keys()].map((path) => [path, 'claude-code']));
  const figures = sourceFigures({ known, agentOf, failed, kept: keptFailures(failed), read: new Map([['claude-code', 1]]) });
  const places: SourcePlace[] = [
    { agent: 'claude-code', place: '/h/.claude/projects', found: true },
    { agent: 'codex', place: '/h/.codex/sessions', found: false },
    { agent: 'trae-cli', place: '/h/.trae/cli/sessions', found: true },
  ];
  const operations: SourcesOperations = {
    listSourcePlaces: () => Promise.resolve(places),
    readRetentionSettings: () => Promise.resolve(retention),
    copySourceReport: () => Promise.resolve({}),
    ...ops,
  };
  const onClose = vi.fn();
  host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  const sessions = [summary('/h/.claude/projects/p/ok.jsonl'), summary('/h/.claude/projects/p/gone.jsonl', '2025-03-01T00:00:00Z')];
  await act(async () => {
    root!.render(<SourcesView t={makeTranslate(lang)} lang={lang} figures={figures} sessions={sessions} operations={operations} onClose={onClose} />);
  });
  return { view: host.querySelector('[data-view="sources"]')!, onClose };
}

const text = (element: Element | null) => element?.textContent ?? '';

describe('the Sources view', () => {
  it('marks the agents whose log format is only inferred, in both languages', async () => {
    const places: SourcePlace[] = [
      { agent: 'claude-code', place: '/h/.claude/projects', found: true },
      { agent: 'qoder', place: '/h/.qoder/projects', found: true },
    ];
    for (const [lang, word] of [['en', 'format inferred'], ['zh', '格式推断']] as const) {
      const { view } = await render(lang, [], { listSourcePlaces: () => Promise.resolve(places) });
      expect(text(view.querySelector('[data-sources-agent="qoder"] [data-format-inferred]'))).toBe(word);
      expect(view.querySelector('[data-sources-agent="claude-code"] [data-format-inferred]')).toBeNull();
      act(() => root?.unmount());
      host?.remove();
    }
  });

  it("shows each agent's figures, places and failures with their kinds and the core's words", async () => {
    const { view } = await render('en', [{ agent: 'claude-code', setting: 'cleanupPeriodDays', value: 90, note: 'set' }]);
    expect(text(view.querySelector('[data-sources-totals]'))).toBe('2 sources could not be read, 4 lines skipped');
    const claude = view.querySelector('[data-sources-agent="claude-code"]')!;
    const figure = (name: string) => text(claude.querySelector(`[data-figure="${name}"] dd`));
    expect(['found', 'read', 'cached', 'kept', 'skipped', 'failed'].map(figure)).toEqual(['3', '1', '1', '1', '4', '2']);
    expect(text(claude.querySelector('[data-place-found="true"]'))).toContain('/h/.claude/projects');
    const failures = [...claude.querySelectorAll('[data-failure-kind]')].map((item) => [
      item.getAttribute('data-failure-kind'),
      text(item.querySelector('.sources-kind')),
      text(item.querySelector('[data-failure-path]')),
      text(item.querySelector('[data-failure-error]')),
    ]);
    // By path, whatever order the scan finished them in.
    expect(failures).toEqual([
      ['invalid-utf8', 'Not valid UTF-8', notUtf8.path, notUtf8.error],
      ['too-large', 'File over 50 MB', oversize.path, oversize.error],
    ]);
    // An agent with nothing on this machine is folded away with its places.
    expect(view.querySelector('[data-sources-agent="codex"]')).toBeNull();
    expect(text(view.querySelector('[data-sources-absent] summary'))).toBe(`${AGENT_REGISTRY.length - 2} agents not found on this machine`);
    // An agent read from observed files only says so; one with a published format does not.
    expect(text(view.querySelector('[data-sources-agent="trae-cli"] [data-format-inferred]'))).toBe('format inferred');
    expect(claude.querySelector('[data-format-inferred]')).toBeNull();
    expect(text(view.querySelector('[data-sources-absent]'))).toContain('/h/.codex/sessions');
    expect(text(view.querySelector('[data-retention-note="set"]'))).toContain('after 90 days');
    expect(text(view.querySelector('[data-sources-retention]'))).toContain('Threadkeep keeps its own copy of every session it has read');
  });

  it('copies a report of agent, kind and path only', async () => {
    const copySourceReport = vi.fn(() => Promise.resolve({}));
    const { view } = await render('en', [], { copySourceReport });
    const button = view.querySelector<HTMLButtonElement>('[data-failure-kind="invalid-utf8"] .sources-copy')!;
    await act(async () => button.click());
    expect(copySourceReport).toHaveBeenCalledWith({ agent: 'claude-code', kind: 'invalid-utf8', path: notUtf8.path });
    expect(text(view.querySelector('[data-failure-kind="invalid-utf8"] [role="status"]'))).toBe('Report copied');
  });

  it.each([
    ['unset', null, 'en', 'it is not set'],
    ['no-file', null, 'en', 'deletes its logs after 30 days unless'],
    ['too-large', null, 'en', 'the file is over 1 MB'],
    ['invalid', null, 'en', 'not a valid setting'],
    ['unreadable', null, 'en', 'the file cannot be read'],
    ['set', 7, 'zh', 'Claude Code 会在 7 天后删除其日志'],
    ['invalid', null, 'zh', '不是有效的设置'],
  ] as const)('says the retention setting when it is %s (%s, %s)', async (note, value, lang, said) => {
    const { view } = await render(lang, [{ agent: 'claude-code', setting: 'cleanupPeriodDays', value, note }]);
    expect(text(view.querySelector(`[data-retention-note="${note}"]`))).toContain(said);
  });

  it('speaks Chinese throughout, with the same figures', async () => {
    const { view } = await render('zh', []);
    expect(text(view.querySelector('[data-sources-totals]'))).toBe('2 个来源无法读取，跳过 4 行');
    expect(text(view.querySelector('[data-failure-kind="too-large"] .sources-kind'))).toBe('文件超过 50 MB');
    expect(text(view.querySelector('[data-sources-retention]'))).toContain('Threadkeep 都会为它读取过的每个会话保留一份自己的副本');
  });

  it('says why the places could not be listed, and closes on Escape', async () => {
    const { view, onClose } = await render('en', [], { listSourcePlaces: () => Promise.reject('the core is gone') });
    expect(text(view.querySelector('[role="alert"]'))).toBe('Could not list the places: the core is gone');
    // The failures are still shown: they are the scan's, not the listing's.
    expect(view.querySelectorAll('[data-failure-kind]')).toHaveLength(2);
    act(() => view.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    expect(onClose).toHaveBeenCalledOnce();
  });
});
