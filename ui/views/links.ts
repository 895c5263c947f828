// Links never navigate the page. One capturing listener on the document sends
// web and mail links to the desktop's opener, in the form `openableTarget`
// gives; in-page "#" links keep their normal behaviour and every other link
// does nothing. The core applies the same rules again before it opens anything.
import { reportingFailureOf } from '../report';

// Longer targets are refused: no real link needs more, and the desktop's
// handlers are not made to take megabytes.
export const MAX_LINK_LENGTH = 8192;

const MAIL_ADDRESS = /^[A-Za-z0-9._+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*$/;
const MAIL_FIELDS = ['subject', 'body'] as const;

// Percent-encoding of everything but the unreserved characters, the form the
// core's rebuild writes too.
function encodeStrictly(value: string): string {
  return encodeURIComponent(value).replace(/[!'()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
}

function decodeOrNull(value: string): string | null {
  try {
    const decoded = decodeURIComponent(value);
    return decoded.includes('\0') ? null : decoded;
  } catch {
    return null;
  }
}

// A mail link as recipients, subject and body only. Every other field
// (attach, cc, bcc, from, headers a client might honour) is dropped, so a
// message cannot have a file attached or a copy sent elsewhere.
function rebuildMailto(href: string): string | null {
  const rest = href.slice('mailto:'.length).split('#')[0];
  const question = rest.indexOf('?');
  const to = decodeOrNull(question < 0 ? rest : rest.slice(0, question));
  if (to === null) return null;
  const addresses = to === '' ? [] : to.split(',').map((a) => a.trim());
  if (!addresses.every((a) => a.length <= 254 && MAIL_ADDRESS.test(a))) return null;
  const fields = new Map<string, string>();
  for (const part of question < 0 ? [] : rest.slice(question + 1).split('&')) {
    const equals = part.indexOf('=');
    const name = decodeOrNull(equals < 0 ? part : part.slice(0, equals))?.toLowerCase();
    if (name === undefined || !(MAIL_FIELDS as readonly string[]).includes(name) || fields.has(name)) continue;
    const value = decodeOrNull(equals < 0 ? '' : part.slice(equals + 1));
    if (value === null) return null;
    fields.set(name, value);
  }
  const query = MAIL_FIELDS.filter((f) => fields.has(f)).map((f) => `${f}=${encodeStrictly(fields.get(f)!)}`);
  return `mailto:${addresses.join(',')}${query.length > 0 ? `?${query.join('&')}` : ''}`;
}

// What the desktop is given for a link: a web address with a host, in its
// normalised form, or a mail link rebuilt as above; null for anything else
// (telephone, file, script and every other scheme).
export function openableTarget(href: string): string | null {
  const text = href.trim();
  if (text.length > MAX_LINK_LENGTH) return null;
  if (/^mailto:/i.test(text)) return rebuildMailto(text);
  if (!/^https?:/i.test(text)) return null;
  try {
    const url = new URL(text);
    return url.hostname === '' || url.href.length > MAX_LINK_LENGTH ? null : url.href;
  } catch {
    return null;
  }
}

export function installLinkHandler(doc: Document, open: (url: string) => Promise<unknown>): () => void {
  const onClick = (event: MouseEvent) => {
    const target = event.target;
    if (!(target instanceof Element)) return;
    const anchor = target.closest('a[href]');
    if (!anchor) return;
    const href = (anchor.getAttribute('href') ?? '').trim();
    if (href === '' || href.startsWith('#')) return;
    event.preventDefault();
    event.stopPropagation();
    const url = openableTarget(href);
    if (url !== null) open(url).catch(reportingFailureOf('open_url'));
  };
  doc.addEventListener('click', onClick, true);
  return () => doc.removeEventListener('click', onClick, true);
}
