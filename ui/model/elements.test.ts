import { describe, expect, it } from 'vitest';
import { commandTurn, claudeTitleText } from '../parsers/claude';
import { parseSession } from '../parsers/index';
import { antigravityUserText } from '../parsers/roleRecords';
import { replaceElements, replaceTags, type ElementSyntax } from './elements';
import { cleanUserText, stripInjectedContext } from './injectedContext';

// The lazy regular expressions the one-pass reading stands in for: on small
// texts they are the reference for what each element and tag is.
const INJECTED_NAMES =
  'environment_context|user_instructions|skills_instructions|INSTRUCTIONS|SYSTEM_INSTRUCTIONS|local-commands|system-reminder';
const LAZY_INJECTED = new RegExp(`<(${INJECTED_NAMES})\\b[^>]*>[\\s\\S]*?<\\/\\1>`, 'gi');
const LAZY_HEADING = /#[ \t]*AGENTS\.md instructions for [^\n]*\n\s*(?=<INSTRUCTIONS\b)/gi;
const LAZY_QUERY = /<\/?user_query\b[^>]*>/gi;
const LAZY_COMMAND = /<(command-name|command-message|command-args|local-command-stdout|local-command-stderr)\b[^>]*>([\s\S]*?)<\/\1>/gi;
const LAZY_HOOK = /<qwen:[a-z-]+-context>[\s\S]*?<\/qwen:[a-z-]+-context>/g;

function lazyStrip(text: string): string {
  let result = text;
  if (result.includes('<')) {
    if (result.includes('AGENTS.md')) result = result.replace(LAZY_HEADING, ' ');
    result = result.replace(LAZY_INJECTED, ' ').replace(LAZY_QUERY, ' ');
  }
  if (/^caveat: the messages below were generated/i.test(result)) {
    const blank = result.indexOf('\n\n');
    result = blank < 0 ? ' ' : ' ' + result.slice(blank);
  }
  return result;
}

// Texts made of the pieces that matter to the tags: openings and closings of
// every kind and case, attributes, ">" and "<" alone, white space, headings.
const PIECES = [
  '<system-reminder>', '</system-reminder>', '<SYSTEM-REMINDER a="1">', '</System-Reminder>', '<system-reminder-x>',
  '<INSTRUCTIONS>', '</INSTRUCTIONS>', '<SYSTEM_INSTRUCTIONS>', '</SYSTEM_INSTRUCTIONS>', '<instructionsX>',
  '<environment_context>', '</environment_context>', '<user_query>', '</user_query>', '<user_query', '<User_Query id=2>',
  '<command-name>', '</command-name>', '<command-args>', '</command-args>', '<local-command-stdout>', '</local-command-stdout>',
  '<command-message>', '</command-message>', '<qwen:a-context>', '</qwen:b-context>', '<qwen:-context>',
  '# AGENTS.md instructions for ', '#\tagents.md INSTRUCTIONS FOR ', '\n', '\n\n', ' ', '\u3000', '<', '>', '</', 'x', 'ab',
  'caveat: the messages below were generated',
];

function randomTexts(count: number, seed: number): string[] {
  let state = seed;
  const next = () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state;
  };
  const texts: string[] = [];
  for (let i = 0; i < count; i++) {
    let text = '';
    const length = next() % 14;
    for (let j = 0; j < length; j++) text += PIECES[next() % PIECES.length];
    texts.push(text);
  }
  return texts;
}

const TEXTS = randomTexts(20000, 7);

describe('one-pass element reading', () => {
  it('strips injected context as the lazy expressions do', () => {
    for (const text of TEXTS) expect(stripInjectedContext(text), JSON.stringify(text)).toBe(lazyStrip(text));
  });

  it('reads command turns and command-free titles as the lazy expressions do', () => {
    for (const text of TEXTS) {
      const parts: string[] = [];
      const rest = text.replace(LAZY_COMMAND, (_whole, tag: string, inner: string) => {
        parts.push(`${tag.toLowerCase()}=${inner.trim()}`);
        return '';
      });
      const turn = commandTurn(text);
      if (text.includes('<command-') || text.includes('<local-command-')) {
        expect(turn === undefined, JSON.stringify(text)).toBe(/[^\s]/.test(rest));
      }
      const stripped = lazyStrip(text);
      const titled = stripped.includes('<') ? stripped.replace(LAZY_COMMAND, ' ') : stripped;
      expect(claudeTitleText(text), JSON.stringify(text)).toBe(titled.replace(/\s+/g, ' ').trim());
    }
  });

  it('pairs any closing tag with any opening tag when the syntax says so', () => {
    const hook: ElementSyntax = {
      opening: /<qwen:[a-z-]+-context>/g,
      attributes: false,
      closing: /<\/qwen:[a-z-]+-context>/g,
      name: () => '',
    };
    for (const text of TEXTS) {
      expect(replaceElements(text, hook, () => ' '), JSON.stringify(text)).toBe(text.replace(LAZY_HOOK, ' '));
      expect(replaceTags(text, /<\/?user_query\b/gi, '|')).toBe(text.replace(LAZY_QUERY, '|'));
    }
  });

  it('hands each element its name and inner text', () => {
    const found: string[] = [];
    const syntax: ElementSyntax = { opening: /<(a|b)\b/g, attributes: true, closing: /<\/(a|b)>/g, name: (m) => m[1] };
    expect(replaceElements('<a x>1<b>2</a>3</b><b>', syntax, (e) => (found.push(`${e.name}:${e.inner}`), '_'))).toBe('_3</b><b>');
    expect(found).toEqual(['a:1<b>2']);
  });

  it.each<[string, string]>([
    ['<upper-case riding elements>', '<META>m</META><SETTINGS k=1>s</SETTINGS><USER_REQUEST>hi there</USER_REQUEST><OPEN>'],
    ['<distinct unclosed names>', '<A1><A2><USER_REQUEST>ask</USER_REQUEST></A1>'],
  ])('takes Antigravity requests out of their %s', (_name, text) => {
    const lazy = text
      .replace(/<([A-Z][A-Z0-9]*(?:_[A-Z0-9]+)*)\b[^<>]*>[\s\S]*?<\/\1>/g, (whole, name: string) =>
        name === 'USER_REQUEST' ? whole : ' ',
      )
      .replace(/<\/?USER_REQUEST\b[^>]*>/gi, ' ');
    expect(antigravityUserText(text)).toBe(cleanUserText(lazy));
  });
});

// Shapes that make a lazy match read to the end from every tag: each is a few
// MB and parses in a fraction of a second read once, where the lazy reading
// took minutes.
describe('texts made to be read again and again', () => {
  const copies = 300_000;
  const userLine = (content: string) =>
    JSON.stringify({ type: 'user', timestamp: '2025-01-01T00:00:00Z', message: { role: 'user', content } }) + '\n';

  it.each<[string, string]>([
    ['unclosed commands', '<command-name>'],
    ['unclosed reminders', '<system-reminder>'],
    ['unclosed instructions', '<INSTRUCTIONS x>'],
    ['user-query tags without their ">"', '<user_query '],
    ['headings on one line', '# AGENTS.md instructions for '],
  ])('a Claude user turn of %s', (_name, piece) => {
    const content = piece.repeat(copies) + '\nWhat is this?';
    const session = parseSession('claude-code', userLine(content), '/h/.claude/projects/p/a.jsonl').session;
    expect(session?.messages[0].text).toBe(content);
  });

  it('closing tags of other kinds are read once for every opening tag', () => {
    const text = '<command-name>'.repeat(copies) + '</command-args>'.repeat(copies);
    expect(commandTurn(text)).toBeUndefined();
    expect(stripInjectedContext('<system-reminder>'.repeat(copies) + '</environment_context>'.repeat(copies)).length).toBe(
      copies * 39,
    );
  });

  it.each<[string, string]>([
    ['unclosed upper-case elements of distinct names', Array.from({ length: copies / 3 }, (_, i) => `<N${i}>`).join('')],
    ['request tags without their ">"', '<USER_REQUEST '.repeat(copies)],
  ])('an Antigravity request of %s', (_name, text) => {
    expect(antigravityUserText(text)).toBe(text.trim());
  });

  it('a Qwen user turn of unclosed hook contexts', () => {
    const text = '<qwen:a-context>'.repeat(copies);
    const line = JSON.stringify({ type: 'user', uuid: 'u1', parentUuid: null, sessionId: 's', timestamp: '2025-01-01T00:00:00Z', message: { role: 'user', parts: [{ text }] } });
    const session = parseSession('qwen', line + '\n', '/h/.qwen/projects/p/chats/s.jsonl').session;
    expect(session?.messages[0].text).toBe(text);
  });
});
