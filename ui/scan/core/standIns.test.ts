// The stand-ins give the answers of the engine's own globals, for the inputs
// the parsers hand them.
import { describe, expect, it } from 'vitest';
import { decodeBase64, fileUrlPathname, installStandIns } from './standIns';

const outcome = (run: () => string) => {
  try {
    return { value: run() };
  } catch {
    return { thrown: true };
  }
};

describe('the stand-ins of a bare engine', () => {
  it('decodes base64 as atob does, failing where it fails', () => {
    const inputs = ['', 'iVBORw0KGgo=', 'R0lGODlh', '/9j/4AAQ', 'UklGRg==', 'YQ', 'YWI', 'Y Q = =', 'Y', 'a*bc', 'YQ==YQ==', '====', '////'];
    for (const input of inputs) expect(outcome(() => decodeBase64(input)), input).toEqual(outcome(() => atob(input)));
  });

  it('answers the path of a file: URL as URL does, once decoded as the parsers decode it', () => {
    const inputs = [
      'file:///home/u/project',
      'file:///home/u/my%20project/',
      'file://localhost/home/u/p',
      'file:///C:/Users/u/p',
      'file:///home/u/a/../b/./c',
      'file:///home/u/%2e%2e/x',
      'file:///home/u/p?query#frag',
      'file:///home/u/\u00e9t\u00e9/\u4f1a\u8bdd',
      'file:///home/u/a\\b',
      'file:///',
      'file://',
      'FILE:///home/u/upper',
      'file:///home/u/..',
      'file:///home/u/100%25',
      'file:///home/u/bad%zz',
    ];
    for (const input of inputs) {
      expect(outcome(() => decodeURIComponent(fileUrlPathname(input))), input).toEqual(
        outcome(() => decodeURIComponent(new URL(input).pathname)),
      );
    }
  });

  it('encodes UTF-8 as TextEncoder does, and never replaces a global that exists', () => {
    const scope: Record<string, unknown> = {};
    installStandIns(scope);
    const Encoder = scope.TextEncoder as typeof TextEncoder;
    for (const text of ['', 'plain', 'é漢字', '\u{1f600}', '\ud800 lone', 'end \udc00']) {
      expect(Array.from(new Encoder().encode(text)), text).toEqual(Array.from(new TextEncoder().encode(text)));
    }
    const own = { atob: 1, URL: 2, TextEncoder: 3 };
    installStandIns(own);
    expect(own).toEqual({ atob: 1, URL: 2, TextEncoder: 3 });
  });
});
