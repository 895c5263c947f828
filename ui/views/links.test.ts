// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { installLinkHandler, MAX_LINK_LENGTH, openableTarget } from './links';

describe('what a link hands to the desktop', () => {
  it.each([
    ['a web address, normalised', ' HTTPS://Example.org/a b?q=1#f ', 'https://example.org/a%20b?q=1#f'],
    ['an address with a user part, shown whole', 'http://bank.example@evil.example/', 'http://bank.example@evil.example/'],
    ['a web address without a host', 'https://', null],
    ['mail with an attachment and a copy', 'mailto:x@example.com?attach=/etc/passwd&subject=hi&bcc=spy@evil.example',
      'mailto:x@example.com?subject=hi'],
    ['mail fields in any case and order, re-encoded', 'MAILTO:a@b.example,c+d@e.example?Body=two%20lines%0A!&SUBJECT=x+y&subject=second',
      'mailto:a@b.example,c+d@e.example?subject=x%2By&body=two%20lines%0A%21'],
    ['mail to nobody with a subject', 'mailto:?subject=%E4%B8%AD', 'mailto:?subject=%E4%B8%AD'],
    ['mail with a field smuggled into the address', 'mailto:x@example.com%3Fattach=/etc/passwd', null],
    ['mail with a bad escape', 'mailto:x@example.com?subject=%zz', null],
    ['mail with an escaped NUL', 'mailto:x@example.com?body=a%00b', null],
    ['mail with a header hidden in the fragment', 'mailto:x@example.com#?attach=/etc/passwd', 'mailto:x@example.com'],
    ['a telephone number', 'tel:+1-555-0100', null],
    ['a file', 'file:///etc/passwd', null],
    ['script', 'javascript:alert(1)', null],
    ['an address past the limit', `https://example.org/${'a'.repeat(MAX_LINK_LENGTH)}`, null],
  ])('%s', (_name, href, expected) => {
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
