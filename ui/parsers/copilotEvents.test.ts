import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { ParseResult, SessionMessage } from '../model';
import { isCopilotEventLogPath, parseCopilotEvents } from './copilotEvents';
import { parseCopilot } from './documents';

const EVENTS = 'copilot/session-state/5b7c1d2e-0000-4a1b-9c2d-3e4f5a6b7c8d/events.jsonl';
const fixture = (name: string) => readFileSync(new URL(`./fixtures/${name}`, import.meta.url), 'utf8');
const lines = (...records: unknown[]) => records.map((record) => JSON.stringify(record)).join('\n');
const messagesOf = (result: ParseResult): SessionMessage[] => result.session?.messages ?? [];
const event = (type: string, data: unknown, timestamp?: string) => ({ type, data, timestamp });

describe('Copilot CLI event logs', () => {
  it('reads a session-state log: prompt, reasoning, tool requests and their results, replies', () => {
    const path = `/home/sam/.copilot/session-state/5b7c/events.jsonl`;
    const result = parseCopilot(fixture(EVENTS), path, {});
    expect(messagesOf(result).map((m) => [m.id, m.role, m.text, m.toolName, m.toolInput, m.thinking])).toEqual([
      ['copilot-0', 'user', 'Why do totals round wrong?', undefined, undefined, undefined],
      // Reasoning behind calls that come with no reply text stands before them.
      ['copilot-1', 'assistant', '', undefined, undefined, 'Look for the rounding helper.'],
      ['copilot-2', 'tool', '', 'grep', '{"pattern":"toFixed","path":"src"}', undefined],
      // Text arguments are kept as the log has them.
      ['copilot-3', 'tool', '', 'view', '{"path":"src/total.ts"}', undefined],
      ['copilot-4', 'tool', 'src/total.ts:12:  return sum.toFixed(2)', 'grep', undefined, undefined],
      ['copilot-5', 'tool', 'file is too large to view', 'view', undefined, undefined],
      ['copilot-6', 'assistant', 'Totals are rounded per line with `toFixed(2)`; round the sum once instead.', undefined, undefined, 'Per-line rounding adds up.'],
      // No request in the log: the start of the execution names it.
      ['copilot-7', 'tool', '12 passed', 'bash', undefined, undefined],
    ]);
    expect(result).toMatchObject({ warnings: [], skippedLines: 0 });
    expect(result.session).toMatchObject({
      id: `copilot:${path}`,
      agent: 'copilot',
      title: 'Why do totals round wrong?',
      cwd: '/home/sam/invoice-tool',
      project: 'invoice-tool',
      startedAt: '2026-04-02T08:30:00.000Z',
      updatedAt: '2026-04-02T08:30:12.000Z',
      userMessageCount: 1,
      filePath: path,
    });
  });

  it.each([
    ['/h/.copilot/session-state/abc/events.jsonl', true],
    ['/h/.copilot/session-state/abc.jsonl', true],
    ['C:\\Users\\h\\.copilot\\session-state\\abc.jsonl', true],
    ['/elsewhere/events.jsonl', true],
    ['copilot://abc', false],
    ['copilot://events.jsonl', false],
    ['/h/.copilot/session-store.db', false],
  ])('%s is an event log: %s', (path, expected) => {
    expect(isCopilotEventLogPath(path)).toBe(expected);
  });

  it('keeps the document parser for pseudo-paths', () => {
    const document = JSON.stringify({ session: { summary: 'From the store' }, turns: [{ user_message: 'hello there' }] });
    expect(parseCopilot(document, 'copilot://abc', {}).session).toMatchObject({ title: 'From the store', messageCount: 1 });
    const log = lines(event('user.message', { content: 'hello there' }));
    // Event lines are no store document.
    expect(parseCopilot(log, 'copilot://abc', {})).toEqual({ session: null, warnings: [], skippedLines: 0 });
    expect(parseCopilot(log, '/x/events.jsonl', {}).session?.messageCount).toBe(1);
  });

  it('puts tool requests before the reply that carries them, and never loses reasoning', () => {
    const result = parseCopilotEvents(
      lines(
        event('assistant.reasoning', { content: 'left over' }),
        event('user.message', { content: '  first question  ' }, '2026-01-01T00:00:01Z'),
        event('assistant.reasoning', { content: 'think first' }),
        event('assistant.message', { content: 'Running it.', toolRequests: [{ toolCallId: 'a', name: 'bash' }, 'junk'] }),
        event('tool.execution_complete', { toolCallId: 'nobody', result: 'raw text' }),
        event('assistant.message', { content: '   ', toolRequests: [] }),
        event('assistant.reasoning', { text: 'trailing' }, '2026-01-01T00:00:09Z'),
      ) + '\n{"type":',
      '/s/events.jsonl',
    );
    expect(result.skippedLines).toBe(1);
    expect(messagesOf(result).map((m) => [m.role, m.text, m.toolName, m.toolInput, m.thinking, m.timestamp])).toEqual([
      ['assistant', '', undefined, undefined, 'left over', '2026-01-01T00:00:01.000Z'],
      ['user', 'first question', undefined, undefined, undefined, '2026-01-01T00:00:01.000Z'],
      // An absent argument is written as the JSON of the empty text.
      ['tool', '', 'bash', '""', undefined, undefined],
      ['assistant', 'Running it.', undefined, undefined, 'think first', undefined],
      ['tool', 'raw text', 'tool result', undefined, undefined, undefined],
      ['assistant', '', undefined, undefined, 'trailing', '2026-01-01T00:00:09.000Z'],
    ]);
  });

  it('gives no session for a log without messages, and cuts long outputs', () => {
    expect(parseCopilotEvents(lines(event('session.start', { context: { cwd: '/p' } }), event('assistant.turn_end', {})), '/e')).toEqual({
      session: null,
      warnings: [],
      skippedLines: 0,
    });
    const long = parseCopilotEvents(
      lines(event('tool.execution_complete', { result: { content: [{ type: 'text', text: 'z'.repeat(30000) }] } })),
      '/e',
    );
    expect(messagesOf(long)[0].text).toHaveLength(20000);
  });
});
