import { describe, expect, it } from 'vitest';
import { exportFileName, sanitizeFileStem, uniqueExportFileNames } from './fileNames';

const named = (title: string, agent = 'codex', updatedAt = '2025-03-04T11:00:00.000Z') => ({ title, agent, updatedAt });

describe('exportFileName', () => {
  const cases: [string, string, string][] = [
    ['the example', 'Fix the build (tests)', '2025-03-04-codex-Fix-the-build-tests.md'],
    ['brackets dropped', 'Title [with] brackets', '2025-03-04-codex-Title-with-brackets.md'],
    ['unsafe characters replaced', 'a/b\\c:d*e?f"g<h>i|j', '2025-03-04-codex-a-b-c-d-e-f-g-h-i-j.md'],
    ['controls replaced, white space runs collapsed', 'x\u0007y \u3000\u00a0z', '2025-03-04-codex-x-y-z.md'],
    // A tab is a control character, replaced before white space is collapsed.
    ['tab replaced first', 'z\t w', '2025-03-04-codex-z--w.md'],
    ['only removed characters leave date and agent', '#%()[]', '2025-03-04-codex.md'],
    ['replaced characters at the end are trimmed', 'done???', '2025-03-04-codex-done.md'],
    // Names with two dots in a row are refused by the writer.
    ['dot runs become one dot', 'Compare v1..v2 ... now', '2025-03-04-codex-Compare-v1.v2-.-now.md'],
    ['no dot before the extension', 'Why does it fail...', '2025-03-04-codex-Why-does-it-fail.md'],
    ['non-ASCII kept', 'Résumé 修复', '2025-03-04-codex-Résumé-修复.md'],
  ];
  it.each(cases)('%s', (_name, title, expected) => {
    expect(exportFileName(named(title))).toBe(expected);
  });

  it('keeps a long title within 80 units and never ends the stem with a hyphen', () => {
    for (const title of ['x'.repeat(200), 'ab '.repeat(70), 'abcd '.repeat(40)]) {
      const name = exportFileName(named(title));
      expect(name.length).toBeLessThanOrEqual(83);
      expect(name).not.toMatch(/-\.md$/);
    }
    expect(exportFileName(named('x'.repeat(200)))).toBe(`2025-03-04-codex-${'x'.repeat(63)}.md`);
  });

  it('only makes names the export writer accepts', () => {
    const hostile = ['../../etc/passwd', '..', 'C:\\x', 'a\u0000b', 'end.', '. . .', 'x'.repeat(79) + '..y', '….md'];
    for (const title of hostile) {
      for (const name of [exportFileName(named(title)), exportFileName({ title, agent: '', updatedAt: '' })]) {
        expect(name, title).not.toMatch(/[/\\:\u0000]|\.\./);
      }
    }
  });

  it('gives "session" when nothing is left', () => {
    expect(sanitizeFileStem('')).toBe('session');
    expect(sanitizeFileStem('---#')).toBe('session');
    expect(exportFileName({ title: '', agent: '', updatedAt: '' })).toBe('session.md');
  });
});

describe('uniqueExportFileNames', () => {
  it('numbers equal names from 2 on, ignoring letter case and keeping each own case', () => {
    expect(uniqueExportFileNames([named('a'), named('a'), named('a')])).toEqual([
      '2025-03-04-codex-a.md',
      '2025-03-04-codex-a-2.md',
      '2025-03-04-codex-a-3.md',
    ]);
    expect(uniqueExportFileNames([named('x'), named('X')])).toEqual(['2025-03-04-codex-x.md', '2025-03-04-codex-X-2.md']);
  });

  it('steps over a number that a title already took', () => {
    expect(uniqueExportFileNames([named('a'), named('a-2'), named('A'), named('a')])).toEqual([
      '2025-03-04-codex-a.md',
      '2025-03-04-codex-a-2.md',
      '2025-03-04-codex-A-3.md',
      '2025-03-04-codex-a-4.md',
    ]);
  });
});
