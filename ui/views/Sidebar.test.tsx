// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { makeTranslate } from '../i18n';
import type { SessionSummaryRow } from '../model/session';
import { groupByProject } from './browse';
import { SessionGroups } from './Sidebar';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function summary(i: number, project: string): SessionSummaryRow {
  const at = new Date(Date.UTC(2025, 0, 1) - i * 60_000).toISOString();
  return {
    sourceKey: `claude-code:/logs/${i}.jsonl`, id: `claude-code:${i}`, agent: 'claude-code', title: `Session ${i}`,
    project, cwd: `/work/${project}`, startedAt: at, updatedAt: at, messageCount: i % 7, userMessageCount: 1,
    codeBlockCount: 0, filePath: `/logs/${i}.jsonl`, sourceStamp: 's', parserVersion: 1,
  };
}

let root: Root | null = null;
let host: HTMLElement | null = null;
afterEach(() => {
  act(() => root?.unmount());
  host?.remove();
  root = null;
  host = null;
});

const drawnIds = () => [...host!.querySelectorAll('[data-session-id]')].map((b) => b.getAttribute('data-session-id'));
const headers = () => [...host!.querySelectorAll('.project-header')].map((h) => h.textContent);

function draw(rows: SessionSummaryRow[]) {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  const t = makeTranslate('en');
  act(() => root!.render(<SessionGroups groups={groupByProject(rows)} selectedId={rows[1]?.id ?? null} lang="en" t={t} onSelect={() => undefined} />));
}

describe('the session list', () => {
  it('draws a long list a screenful first, then every row in order with whole group headers', async () => {
    // The first screenful ends inside the first group.
    const rows = Array.from({ length: 500 }, (_, i) => summary(i, `proj${i % 3}`));
    draw(rows);
    const first = drawnIds();
    expect(first.length).toBeGreaterThan(0);
    expect(first.length).toBeLessThan(rows.length);
    // A partly drawn group's header counts the whole group.
    expect(headers()).toEqual(['proj0 · 167']);
    expect(first).toEqual(groupByProject(rows)[0].sessions.slice(0, first.length).map((s) => s.id));

    await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
    const expected = groupByProject(rows).flatMap((g) => g.sessions.map((s) => s.id));
    expect(drawnIds()).toEqual(expected);
    expect(new Set(drawnIds()).size).toBe(rows.length);
    expect(headers()).toEqual(['proj0 · 167', 'proj1 · 167', 'proj2 · 166']);
    expect(host!.querySelector('.session-button.selected')?.getAttribute('data-session-id')).toBe(rows[1].id);
  });

  it('draws a short list whole at once', () => {
    const rows = Array.from({ length: 12 }, (_, i) => summary(i, 'solo'));
    draw(rows);
    expect(drawnIds()).toEqual(rows.map((s) => s.id));
  });
});
