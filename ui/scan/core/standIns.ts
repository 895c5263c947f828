// The few browser globals the parsers use, for an engine that has none (the
// core's script context is a bare JavaScript engine: no DOM, no web APIs).
// Each stand-in is installed only where the global is missing, and gives the
// answers the parsers rely on: `atob` as in browsers, `URL` for the
// `pathname` of file: URLs, `TextEncoder` for UTF-8 bytes.

const BASE64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

export function decodeBase64(input: string): string {
  // As browsers: ASCII whitespace is dropped, one or two "=" may end a
  // length that is a multiple of four, anything else fails.
  let data = String(input).replace(/[\t\n\f\r ]/g, '');
  if (data.length % 4 === 0) data = data.replace(/==?$/, '');
  if (data.length % 4 === 1 || /[^A-Za-z0-9+/]/.test(data)) {
    throw new Error('The string contains invalid characters.');
  }
  let out = '';
  let buffer = 0;
  let bits = 0;
  for (const char of data) {
    buffer = (buffer << 6) | BASE64.indexOf(char);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += String.fromCharCode((buffer >> bits) & 0xff);
    }
  }
  return out;
}

// The path of a file: URL as the URL standard gives it: the host is dropped,
// the query and fragment cut off, "\" read as "/", and "." and ".." segments
// (also percent-encoded) resolved. Characters that the standard would
// percent-encode are kept as they are, which is the same after decoding.
export function fileUrlPathname(url: string): string {
  const match = /^file:\/\/([^/\\?#]*)([^?#]*)/i.exec(url.trim());
  if (!match) throw new TypeError('Invalid URL');
  if (/[\s<>^|%]/.test(match[1])) throw new TypeError('Invalid URL');
  const segments = match[2].replace(/\\/g, '/').split('/').slice(1);
  const kept: string[] = [];
  segments.forEach((segment, index) => {
    const last = index === segments.length - 1;
    const lower = segment.toLowerCase();
    if (lower === '.' || lower === '%2e') {
      if (last) kept.push('');
    } else if (lower === '..' || lower === '.%2e' || lower === '%2e.' || lower === '%2e%2e') {
      // A drive letter stays as the first segment.
      if (!(kept.length === 1 && /^[A-Za-z]:$/.test(kept[0]))) kept.pop();
      if (last) kept.push('');
    } else {
      kept.push(segment);
    }
  });
  return `/${kept.join('/')}`;
}

class FileUrl {
  readonly pathname: string;
  constructor(url: string) {
    this.pathname = fileUrlPathname(String(url));
  }
}

function utf8Bytes(text: string): Uint8Array {
  const bytes: number[] = [];
  for (let i = 0; i < text.length; i++) {
    let code = text.charCodeAt(i);
    if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
      const low = text.charCodeAt(i + 1);
      if (low >= 0xdc00 && low <= 0xdfff) {
        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        i += 1;
      }
    }
    if (code >= 0xd800 && code <= 0xdfff) code = 0xfffd;
    if (code < 0x80) bytes.push(code);
    else if (code < 0x800) bytes.push(0xc0 | (code >> 6), 0x80 | (code & 63));
    else if (code < 0x10000) bytes.push(0xe0 | (code >> 12), 0x80 | ((code >> 6) & 63), 0x80 | (code & 63));
    else bytes.push(0xf0 | (code >> 18), 0x80 | ((code >> 12) & 63), 0x80 | ((code >> 6) & 63), 0x80 | (code & 63));
  }
  return Uint8Array.from(bytes);
}

class Utf8Encoder {
  encode(text = ''): Uint8Array {
    return utf8Bytes(String(text));
  }
}

export function installStandIns(scope: Record<string, unknown> = globalThis as unknown as Record<string, unknown>): void {
  scope.atob ??= decodeBase64;
  scope.URL ??= FileUrl;
  scope.TextEncoder ??= Utf8Encoder;
}
