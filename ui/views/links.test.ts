// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { installLinkHandler, MAX_LINK_LENGTH, openableTarget } from './links';
import sharedCases from './link-targets.json';

// The shared table also drives the core's test of its own check, so the two
// agree; the page alone also sees untidy addresses, which it normalises.
const cases = [
  ...(sharedCases as [string, string, string | null][]).map(
    ([name, href, opened]) => [name, href.replace('LONG', 'a'.repeat(MAX_LINK_LENGTH)), opened] as const,
  ),
  ['a web address with spaces and capitals', ' HTTPS://Example.org/a b ', 'https://example.org/a%20b'],
  ['an international host', 'https://пример.example/', 'https://xn--e1afmkfd.example/'],
  ['mail recipients with spaces', 'mailto:a@b.example, c@d.example', 'mailto:a@b.example,c@d.example'],
] as const;

describe('what a link hands to the desktop', () => {
  it.each(cases)('%s', (_name, href, expected) => {
    expect(openableTarget(href)).toBe(expected);
  });

  it('a click opens the rebuilt target and never a telephone link', () => {
    const opened: string[] = [];
    const remove = installLinkHandler(document, async (url) => opened.push(url));
    document.body.innerHTML =
      '<a href="mailto:x@example.com?attach=/etc/passwd&amp;subject=hi">m</a><a href="tel:+123">t</a><a href="#top">in page</a>';
    const clicks = [...document.querySelectorAll('a')].map((a) => a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true })));
    remove();
    expect(opened).toEqual(['mailto:x@example.com?subject=hi']);
    // The in-page link keeps its own behaviour; the others never navigate.
    expect(clicks).toEqual([false, false, true]);
  });
});
