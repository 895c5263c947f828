// Markup elements in log text (<system-reminder>…</system-reminder>) found in
// one reading of the text. A lazy match to the closing tag reads on to the end
// from every opening tag that is never closed, so a text made of such tags
// costs the square of its length; here each closing tag and each ">" is looked
// for once, whatever the text holds.

export interface ElementSyntax {
  // Global: an element's opening tag from its "<" through its name, or the
  // whole tag when `attributes` is false. It holds no "<" past its first.
  opening: RegExp;
  // Whether the opening tag goes on through the first ">" after `opening`.
  attributes: boolean;
  // Global: a whole closing tag.
  closing: RegExp;
  // The name that pairs an opening tag with its closing tag, read from either
  // one's match; undefined for an opening tag that starts no element.
  name: (match: RegExpExecArray) => string | undefined;
}

export interface FoundElement {
  name: string;
  // What stands between the tags.
  inner: string;
}

// Where a text next holds `needle` at or after a position (-1 for nowhere),
// for positions that only move on: the text is read once however many
// positions ask.
export class NextOccurrence {
  private at = -2;

  constructor(
    private readonly text: string,
    private readonly needle: string,
  ) {}

  from(position: number): number {
    if (this.at !== -1 && this.at < position) this.at = this.text.indexOf(this.needle, position);
    return this.at;
  }
}

// The first closing tag of a name at or after a position, for positions that
// only move on: the text is read once for closing tags, and those of other
// names met on the way are kept for later.
class ClosingTags {
  private readonly waiting = new Map<string, { starts: number[]; ends: number[]; next: number }>();
  private readonly closing: RegExp;
  private scanned = 0;

  constructor(
    private readonly text: string,
    private readonly syntax: ElementSyntax,
  ) {
    this.closing = syntax.closing;
  }

  // The closing tag's start and end, or undefined when there is none.
  find(name: string, position: number): [number, number] | undefined {
    const queue = this.waiting.get(name);
    if (queue) {
      while (queue.next < queue.starts.length && queue.starts[queue.next] < position) queue.next++;
      if (queue.next < queue.starts.length) {
        const found: [number, number] = [queue.starts[queue.next], queue.ends[queue.next]];
        queue.next++;
        return found;
      }
    }
    if (this.scanned < 0) return undefined;
    this.closing.lastIndex = Math.max(this.scanned, position);
    for (let match = this.closing.exec(this.text); match; match = this.closing.exec(this.text)) {
      const end = match.index + match[0].length;
      const closes = this.syntax.name(match);
      if (closes === name) {
        this.scanned = end;
        return [match.index, end];
      }
      if (closes === undefined) continue;
      let other = this.waiting.get(closes);
      if (!other) this.waiting.set(closes, (other = { starts: [], ends: [], next: 0 }));
      other.starts.push(match.index);
      other.ends.push(end);
    }
    this.scanned = -1;
    return undefined;
  }
}

// Each element, from its opening tag to the first closing tag of its name
// after it, replaced by what `replace` answers; an opening tag never closed
// stays as it is. Elements are taken left to right and do not nest: one
// element's text is not searched again.
export function replaceElements(text: string, syntax: ElementSyntax, replace: (element: FoundElement) => string): string {
  const { opening } = syntax;
  const greaterThan = new NextOccurrence(text, '>');
  const closings = new ClosingTags(text, syntax);
  let out = '';
  let from = 0;
  opening.lastIndex = 0;
  for (let match = opening.exec(text); match; match = opening.exec(text)) {
    const name = syntax.name(match);
    if (name === undefined) continue;
    let contentStart = match.index + match[0].length;
    if (syntax.attributes) {
      const end = greaterThan.from(contentStart);
      // No opening tag can end any more.
      if (end < 0) break;
      contentStart = end + 1;
    }
    const closing = closings.find(name, contentStart);
    if (!closing) continue;
    out += text.slice(from, match.index) + replace({ name, inner: text.slice(contentStart, closing[0]) });
    from = closing[1];
    opening.lastIndex = from;
  }
  return from === 0 ? text : out + text.slice(from);
}

// Each tag that `head` starts (its "<" through its name), through the first
// ">" after it, replaced by `replacement`.
export function replaceTags(text: string, head: RegExp, replacement: string): string {
  const greaterThan = new NextOccurrence(text, '>');
  let out = '';
  let from = 0;
  head.lastIndex = 0;
  for (let match = head.exec(text); match; match = head.exec(text)) {
    const end = greaterThan.from(match.index + match[0].length);
    if (end < 0) break;
    out += text.slice(from, match.index) + replacement;
    from = end + 1;
    head.lastIndex = from;
  }
  return from === 0 ? text : out + text.slice(from);
}
