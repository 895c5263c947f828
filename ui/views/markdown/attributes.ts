// The attribute rules that keep a message's HTML inside its own box: a style
// may only colour and weight text, and a class can never be one of the
// page's own, so no message can paint a panel over the window or borrow the
// look of the page's overlays.

// The renderer's own class attributes start with this mark, which no message
// can know (it is drawn at random when the page loads); the sanitiser takes
// it off. Every other class is a message's and gets USER_PREFIX.
export const OWN_CLASS_MARK = `tk-own-${Array.from(crypto.getRandomValues(new Uint32Array(2)), (n) => n.toString(36)).join('')}`;
export const USER_PREFIX = 'user-content-';

export function ownClass(names: string): string {
  return `class="${OWN_CLASS_MARK} ${names}"`;
}

// A class attribute as it may stay: the renderer's without its mark, a
// message's with every name prefixed.
export function userClass(value: string): string {
  const names = value.split(/\s+/).filter((n) => n !== '');
  if (names[0] === OWN_CLASS_MARK) return names.slice(1).join(' ');
  return names.map((n) => USER_PREFIX + n).join(' ');
}

// Text colour, weight, slant, decoration and alignment; nothing that places,
// sizes, moves or layers a box.
const ALLOWED_STYLE = new Set([
  'color', 'background-color', 'font-weight', 'font-style', 'text-align',
  'text-decoration', 'text-decoration-line', 'text-decoration-color', 'text-decoration-style',
]);
// Names, numbers, hex colours and colour functions: no quotes, escapes,
// comments, braces or "!important" can get into the rebuilt declaration.
const PLAIN_VALUE = /^[#a-z0-9 .,%()/-]{1,100}$/i;

// The declarations of the allowed properties with plain values, rebuilt one
// by one; everything else is left out. Empty when nothing stays.
export function sanitizeStyle(style: string): string {
  const kept: string[] = [];
  for (const declaration of style.replace(/\/\*[\s\S]*?(?:\*\/|$)/g, '').split(';')) {
    const colon = declaration.indexOf(':');
    if (colon < 0) continue;
    const name = declaration.slice(0, colon).trim().toLowerCase();
    const value = declaration.slice(colon + 1).trim();
    if (ALLOWED_STYLE.has(name) && PLAIN_VALUE.test(value)) kept.push(`${name}: ${value}`);
  }
  return kept.join('; ');
}
