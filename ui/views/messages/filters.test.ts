import { describe, expect, it } from 'vitest';
import type { SessionMessage } from '../../model/session';
import { applyFilters, isHidden, relaxFiltersFor } from './filters';

const msg = (id: string, extra: Partial<SessionMessage>): SessionMessage => ({
  id, role: 'assistant', text: '', codeBlocks: [], ...extra,
});

const toolOnlyCall = msg('call', { toolName: 'Bash', toolInput: 'ls' });
const callWithText = msg('callText', { toolName: 'Bash', text: 'running ls' });
const replyWithThinking = msg('reply', { text: 'answer', thinking: 'hmm' });
const thinkingOnly = msg('think', { thinking: 'hmm' });
const toolResult = msg('result', { role: 'tool', toolName: 'Bash', text: 'out' });
const user = msg('user', { role: 'user', text: 'hi' });
const callWithThinking = msg('callThink', { toolName: 'Read', thinking: 'look' });
const injected = msg('context', { role: 'system', text: 'cwd: /srv/app', kind: 'injected-context' });
const note = msg('note', { role: 'system', text: 'Refused for policy reasons.' });

const on = { hideTools: true, hideThinking: true };
const off = { hideTools: false, hideThinking: false };

describe('visibility', () => {
  it.each([
    ['tool result', toolResult, { hideTools: true, hideThinking: false }, true],
    ['tool-only call', toolOnlyCall, { hideTools: true, hideThinking: false }, true],
    ['call with text', callWithText, { hideTools: true, hideThinking: false }, false],
    ['call with visible thinking', callWithThinking, { hideTools: true, hideThinking: false }, false],
    ['call with hidden thinking', callWithThinking, on, true],
    ['thinking only', thinkingOnly, { hideTools: false, hideThinking: true }, true],
    ['reply with thinking', replyWithThinking, on, false],
    ['user', user, on, false],
    ['injected context, conversation only', injected, { hideTools: true, hideThinking: false }, true],
    ['injected context, tools shown', injected, { hideTools: false, hideThinking: true }, false],
    ['injected context hidden on its own', injected, { hideTools: false, hideThinking: false, hideInjected: true }, true],
    ['injected context kept while tools hide', injected, { hideTools: true, hideThinking: true, hideInjected: false }, false],
    ['a tool result while only injected context hides', toolResult, { hideTools: false, hideThinking: false, hideInjected: true }, false],
    ['a plain note, conversation only', note, on, false],
    ['anything, no filters', toolResult, off, false],
  ])('%s', (_name, m, f, hidden) => {
    expect(isHidden(m, f)).toBe(hidden);
  });

  it('counts with both filters on', () => {
    const out = applyFilters([user, toolOnlyCall, replyWithThinking, toolResult, thinkingOnly], on);
    expect(out.visible.map((m) => m.id)).toEqual(['user', 'reply']);
    expect(out.hiddenTools).toBe(2);
    expect(out.hiddenThinking).toBe(2);
    expect(applyFilters([toolOnlyCall, replyWithThinking], on)).toMatchObject({ hiddenTools: 1, hiddenThinking: 1 });
    expect(applyFilters([toolOnlyCall], off)).toMatchObject({ hiddenTools: 0, hiddenThinking: 0 });
  });
});

describe('relaxing for a search hit', () => {
  it('turns off only what hides the message', () => {
    expect(relaxFiltersFor(toolResult, on)).toEqual({ hideTools: false, hideThinking: true });
    expect(relaxFiltersFor(thinkingOnly, on)).toEqual({ hideTools: true, hideThinking: false });
    expect(relaxFiltersFor(callWithThinking, on)).toEqual(off);
    expect(relaxFiltersFor(user, on)).toBe(on);
    expect(relaxFiltersFor(injected, on)).toEqual({ ...on, hideInjected: false });
    expect(relaxFiltersFor(toolResult, { ...on, hideInjected: true })).toEqual({ hideTools: false, hideThinking: true });
  });
});
