import { describe, expect, it } from 'vitest';
import { buildMessage } from './messages';
import type { SessionMessage } from './session';
import { cutUnits } from './text';
import { deriveTitle, truncateTitle } from './titles';

describe('titles', () => {
  const user = (text: string): SessionMessage => buildMessage({ id: 'u', role: 'user', text });
  const assistant = (text: string): SessionMessage => buildMessage({ id: 'a', role: 'assistant', text });
  const tool = (text: string): SessionMessage => buildMessage({ id: 't', role: 'tool', text });

  it.each<[string, SessionMessage[], string]>([
    ['skips commands and short prompts', [user('/compact'), user('continue'), user('short.'), user('What is this?')], 'What is this?'],
    ['skips a reminder-only prompt', [user('<System-Reminder>be nice</system-reminder>'), user('Explain the parser')], 'Explain the parser'],
    ['collapses white space', [user('  Fix\n\n the\tbuild  ')], 'Fix the build'],
    ['takes the first short prompt over a reply', [user('hi'), assistant('Acknowledged.'), user('ok go')], 'hi'],
    ['a short prompt after commands', [user('/compact'), user('fix it'), assistant('Finished.')], 'fix it'],
    ['never a reply, even with no prompt', [assistant('A long enough reply')], 'Fallback'],
    ['never takes tool output', [tool('some long tool output')], 'Fallback'],
    ['nothing usable', [], 'Fallback'],
  ])('deriveTitle %s', (_name, messages, expected) => {
    expect(deriveTitle(messages, 'Fallback')).toBe(expected);
  });

  it('cuts long titles to 77 units and an ellipsis, keeps 80 whole', () => {
    expect(truncateTitle('x'.repeat(100), 'f')).toBe('x'.repeat(77) + '…');
    expect(truncateTitle('y'.repeat(80), 'f')).toBe('y'.repeat(80));
    expect(truncateTitle(' \u3000 ', 'f')).toBe('f');
    // A cut never leaves half of a surrogate pair behind.
    const cut = truncateTitle('a'.repeat(76) + '😀'.repeat(10), 'f');
    expect(cut).toBe('a'.repeat(76) + '…');
    expect(cutUnits('ab😀', 3)).toBe('ab');
  });
});
