import { describe, expect, it } from 'vitest';
import type { SessionSummaryRow } from '../model/session';
import { agentCounts, browseView, chipAgents, createBrowseIndex, filterByAgent, groupByProject, knownAgents, sortByRecency, stepSelection, totals } from './browse';

function row(id: string, updatedAt: string, extra: Partial<SessionSummaryRow> = {}): SessionSummaryRow {
  return {
    sourceKey: `/logs/${id}`, id, agent: 'claude-code', title: id, project: 'p', cwd: '', startedAt: updatedAt,
    updatedAt, messageCount: 2, userMessageCount: 1, codeBlockCount: 0, filePath: `/logs/${id}`, sourceStamp: 's',
    parserVersion: 2, ...extra,
  };
}

describe('recency order and groups', () => {
  it('sorts newest first by text and keeps equal texts in their order', () => {
    const list = [row('a', '2024-01-01T00:00:00.000Z'), row('b', '2024-02-01T00:00:00.000Z'),
      row('c', '2024-01-01T00:00:00.000Z'), row('d', '2024-01-01T00:00:00.000Z')];
    expect(sortByRecency(list).map((s) => s.id)).toEqual(['b', 'a', 'c', 'd']);
    expect(sortByRecency(sortByRecency(list)).map((s) => s.id)).toEqual(['b', 'a', 'c', 'd']);
  });

  it('answers a list already in order as it is, without a copy', () => {
    const sorted = sortByRecency([row('a', '2024-01-01T00:00:00.000Z'), row('b', '2024-02-01T00:00:00.000Z')]);
    expect(sortByRecency(sorted)).toBe(sorted);
  });

  it('orders groups by their newest member, and counts follow the agent filter', () => {
    const sorted = sortByRecency([
      row('big1', '2024-01-01T00:00:00.000Z', { project: 'big' }),
      row('big2', '2024-01-02T00:00:00.000Z', { project: 'big', agent: 'codex' }),
      row('big3', '2024-01-03T00:00:00.000Z', { project: 'big' }),
      row('small', '2024-05-01T00:00:00.000Z', { project: 'small' }),
    ]);
    const groups = groupByProject(filterByAgent(sorted, 'all'));
    expect(groups.map((g) => [g.project, g.sessions.map((s) => s.id)])).toEqual([
      ['small', ['small']],
      ['big', ['big3', 'big2', 'big1']],
    ]);
    expect(groupByProject(filterByAgent(sorted, 'claude-code')).map((g) => g.sessions.length)).toEqual([1, 2]);
  });
});

describe('chips', () => {
  it('shows only the agents found here, most sessions first, with an undetected filter first', () => {
    const rows = [
      row('a', 'x', { agent: 'gemini' }), row('b', 'x', { agent: 'pi' }), row('c', 'x', { agent: 'pi' }),
      row('d', 'x', { agent: 'gemini' }), row('e', 'x', { agent: 'pi' }),
    ];
    const known = new Set(['gemini', 'codex', 'pi', 'amp']);
    // Equal counts keep the registry's order.
    expect(chipAgents(known, agentCounts(rows), 'all')).toEqual(['pi', 'gemini', 'codex', 'amp']);
    expect(chipAgents(known, agentCounts(rows), 'kimi')).toEqual(['kimi', 'pi', 'gemini', 'codex', 'amp']);
    expect(chipAgents(known, agentCounts(rows), 'codex')).toEqual(['pi', 'gemini', 'codex', 'amp']);
    expect(chipAgents(new Set(), agentCounts([]), 'all')).toEqual([]);
  });

  it('known agents join the detected set with the agents of the summaries', () => {
    expect([...knownAgents(null, [row('a', 'x', { agent: 'dsh' })])]).toEqual(['dsh']);
    expect([...knownAgents(new Set(['kimi']), [row('a', 'x', { agent: 'dsh' })])].sort()).toEqual(['dsh', 'kimi']);
  });
});

describe('totals and keyboard steps', () => {
  it('counts every summary and distinct projects', () => {
    expect(totals([row('a', 'x', { messageCount: 3, codeBlockCount: 2, project: 'p' }),
      row('b', 'y', { messageCount: 4, codeBlockCount: 1, project: 'q' }),
      row('c', 'z', { messageCount: 1, codeBlockCount: 0, project: 'p' })])).toEqual({
      sessions: 3, messages: 8, codeBlocks: 3, projects: 2,
    });
  });

  it.each([
    [null, 1, 'a'], ['a', 1, 'b'], ['c', 1, 'c'], [null, -1, 'a'], ['a', -1, 'a'], ['c', -1, 'b'], ['gone', 1, 'a'],
  ] as const)('from %j step %d selects %s', (from, step, to) => {
    const list = [row('a', '3'), row('b', '2'), row('c', '1')];
    expect(stepSelection(list, from, step)).toBe(to);
  });

  it('an empty list keeps the selection', () => {
    expect(stepSelection([], 'x', 1)).toBe('x');
  });
});

describe('places in a view', () => {
  // Interleaved projects, so a session's row is not its place in the list
  // plus a fixed number of headers.
  const sorted = sortByRecency([
    row('p1', '2024-01-06T00:00:00.000Z', { project: 'p' }),
    row('q1', '2024-01-05T00:00:00.000Z', { project: 'q', agent: 'codex' }),
    row('p2', '2024-01-04T00:00:00.000Z', { project: 'p', agent: 'codex' }),
    row('r1', '2024-01-03T00:00:00.000Z', { project: 'r' }),
    row('q2', '2024-01-02T00:00:00.000Z', { project: 'q' }),
  ]);

  it.each([
    ['all', ['p1', 'q1', 'p2', 'r1', 'q2']],
    ['codex', ['q1', 'p2']],
    ['claude-code', ['p1', 'r1', 'q2']],
  ] as const)('finds every session of the %s view at its place and its row', (filter, ids) => {
    const view = createBrowseIndex(sorted).view(filter);
    expect(view.filtered.map((s) => s.id)).toEqual(ids);
    for (const [i, s] of view.filtered.entries()) {
      expect(view.positionOf(s.id)).toBe(i);
      const r = view.rowOf(s.id)!;
      expect(view.rows[r]).toMatchObject({ kind: 'session', summary: s });
      expect(view.keys[r]).toBe(view.rows[r].key);
    }
    expect(view.positionOf('missing')).toBeUndefined();
    expect(view.rowOf('missing')).toBeUndefined();
    expect(view.rowOf('p1') === undefined).toBe(!(ids as readonly string[]).includes('p1'));
  });

  it('answers rows before places are asked and after', () => {
    const view = browseView(sorted);
    expect(view.rowOf('q2')).toBe(view.rows.findIndex((r) => r.kind === 'session' && r.summary.id === 'q2'));
    expect(view.positionOf('q2')).toBe(4);
  });
});
