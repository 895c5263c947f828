import { describe, expect, it } from 'vitest';
import { PARSER_VERSION, type SessionMessage } from '../model/session';
import { buildSearchText, cachedMessageOf, cacheWriteFor, toCacheSession } from './searchText';
import { cachedSummary, fakeParse } from '../testing/fakeCore';

describe('buildSearchText', () => {
  const msg = (fields: Partial<SessionMessage>) => ({ text: '', ...fields });
  const cases: [string, Partial<SessionMessage>, string][] = [
    ['drops NUL, keeps tab', { text: 'a\u0000b\tc' }, 'ab\tc'],
    ['drops C1 controls, keeps line breaks', { text: 'x\u0085\u007f\r\ny\u001b' }, 'x\r\ny'],
    ['does not trim text or thinking', { text: '  hi  ', thinking: ' deep ' }, '  hi  \n deep '],
    ['skips a blank text and a blank thinking', { text: ' \u3000 ', thinking: '\n\n' }, ''],
    ['joins text, thinking and tool part', { text: 't', thinking: 'th', toolName: 'bash', toolInput: '{"cmd":"ls"}' }, 't\nth\nbash\n{"cmd":"ls"}'],
    ['trims the tool part', { toolName: 'read', toolInput: undefined }, 'read'],
    ['tool input alone', { toolInput: '  {"a":1}\n' }, '{"a":1}'],
    ['a control-only tool part leaves nothing', { toolName: '\u0001' }, ''],
  ];
  it.each(cases)('%s', (_name, fields, expected) => {
    expect(buildSearchText(msg(fields))).toBe(expected);
  });

  it('cuts text and thinking at 16000 units and the tool part at 4000', () => {
    const long = 'x'.repeat(20000);
    const out = buildSearchText({ text: long, thinking: long, toolName: 'y'.repeat(5000) });
    expect(out.split('\n').map((part) => part.length)).toEqual([16000, 16000, 4000]);
  });

  it('cuts after removing controls, so removed characters do not use up the limit', () => {
    expect(buildSearchText({ text: '\u0000'.repeat(10) + 'a'.repeat(16000) + 'b' })).toBe('a'.repeat(16000));
  });
});

describe('cache writes', () => {
  it('copies the summary fields under the write names', () => {
    const summary = cachedSummary('kimi', '/k', 'f:1', { codeBlockCount: 3, cwd: '/w' });
    expect(toCacheSession(summary)).toEqual({
      sessionId: summary.id,
      agent: 'kimi',
      title: summary.title,
      project: 'proj',
      cwd: '/w',
      startedAt: summary.startedAt,
      updatedAt: summary.updatedAt,
      messageCount: 1,
      userMessageCount: 1,
      codeBlockCount: 3,
      filePath: '/k',
    });
  });

  it('numbers messages from 0 with their ids, roles and search texts', () => {
    const session = fakeParse({
      agent: 'codex',
      filePath: '/c',
      text: JSON.stringify({ messages: [{ id: 'codex-0', role: 'user', text: 'q' }, { id: 'codex-1', role: 'tool', toolName: 'sh' }] }),
    }).session!;
    const write = cacheWriteFor('/c', 'f:1', 0, session, cachedSummary('codex', '/c', 'f:1'));
    expect(write.messages).toEqual([
      { messageId: 'codex-0', messageIndex: 0, role: 'user', text: 'q' },
      { messageId: 'codex-1', messageIndex: 1, role: 'tool', text: 'sh', toolName: 'sh' },  // the tool's name, for tool:
    ]);
    expect(write).toMatchObject({ sourceKey: '/c', sourceStamp: 'f:1', parserVersion: PARSER_VERSION, ok: true });
  });

  it('carries a failed call and its exit code to the cache, nothing for a call that did not fail', () => {
    const tool = (extra: Partial<SessionMessage>): SessionMessage => ({ id: 't', role: 'tool', text: 'out', codeBlocks: [], ...extra });
    expect(cachedMessageOf(tool({ failed: true, exitCode: 2 }), 3)).toEqual({ messageId: 't', messageIndex: 3, role: 'tool', text: 'out', failed: true, exitCode: 2 });
    expect(cachedMessageOf(tool({ failed: true }), 3)).toEqual({ messageId: 't', messageIndex: 3, role: 'tool', text: 'out', failed: true });
    expect(cachedMessageOf(tool({}), 3)).toEqual({ messageId: 't', messageIndex: 3, role: 'tool', text: 'out' });
  });
});
