import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { parseSession } from './index';
import { aiderFile } from './aiderHistory';

const HISTORY = readFileSync(new URL('./fixtures/aider/.aider.chat.history.md', import.meta.url), 'utf8');
const SOURCE = 'aider://0//home/u/app/.aider.chat.history.md';

describe('Aider chat history runs', () => {
  it('reads turns, notices and replies of one run, dated by its start in local time', () => {
    const session = parseSession('aider', HISTORY, SOURCE).session!;
    expect(session.cwd).toBe('/home/u/app');
    expect(session.project).toBe('app');
    expect(session.title).toBe('add a --verbose flag and print the config when it is set');
    expect(session.startedAt).toBe(new Date(2026, 3, 2, 10, 15, 3).toISOString());
    expect(session.messages.map((m) => m.role)).toEqual(['system', 'user', 'assistant', 'system', 'user', 'assistant']);
    expect(session.messages[1].text).toBe('add a --verbose flag\nand print the config when it is set');
    const edit = session.messages[2];
    expect(edit.text).toContain('>>>>>>> REPLACE');
    expect(edit.codeBlocks).toHaveLength(1);
    expect(session.messages[3].text).toBe('Applied edit to cli.py\nCommit 1a2b3c4 feat: add --verbose flag');
    expect(session.messages[5].text).toBe('Only the banner.');
  });

  it('reads folded runs as one session of every run, in order, started by the first', () => {
    const runs = [1, 2, 3].map((n) => `# aider chat started at 2026-04-0${n} 09:00:00\n\n#### question ${n}\n\nanswer ${n}\n\n`);
    const session = parseSession('aider', runs.join(''), 'aider://0-4096//home/u/app/.aider.chat.history.md').session!;
    expect(session.cwd).toBe('/home/u/app');
    expect(session.title).toBe('question 1');
    expect(session.startedAt).toBe(new Date(2026, 3, 1, 9, 0, 0).toISOString());
    expect(session.messages.map((m) => m.text)).toEqual(['question 1', 'answer 1', 'question 2', 'answer 2', 'question 3', 'answer 3']);
  });

  it.each([
    ['an empty run', '# aider chat started at 2026-04-02 10:15:03\n', 0],
    ['notices only', '# aider chat started at 2026-04-02 10:15:03\n> Aider v0.86.1\n', 1],
    ['Windows line ends', '# aider chat started at 2026-04-02 10:15:03\r\n#### hi there aider\r\n\r\nhello\r\n', 2],
    ['a quote inside a fenced reply', '# aider chat started at 2026-04-02 10:15:03\n#### hi there aider\n\n```\n> inside\n\n#### inside\n```\n', 2],
    ['a header with no date', '# aider chat started at soon\n#### hi there aider\n', 1],
  ])('%s', (_name, text, count) => {
    const result = parseSession('aider', text, SOURCE);
    expect(result.session?.messages.length ?? 0).toBe(count);
  });

  it.each([
    [SOURCE, '/home/u/app/.aider.chat.history.md', '/home/u/app'],
    ['aider://12//a b/#x/.aider.chat.history.md', '/a b/#x/.aider.chat.history.md', '/a b/#x'],
    ['/plain/.aider.chat.history.md', '/plain/.aider.chat.history.md', '/plain'],
    ['aider://0-4096//home/u/app/.aider.chat.history.md', '/home/u/app/.aider.chat.history.md', '/home/u/app'],
  ])('%s names the file %s', (source, file, folder) => {
    expect(aiderFile(source)).toEqual({ file, folder });
  });
});
