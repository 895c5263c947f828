// Checks that hold for every fixture of every agent (every file below
// fixtures/<agent-id>/): mutated sources never make a parser throw and always
// give a well-formed result, and the media mode never changes which messages
// a source yields.

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { isAgentId, type AgentId, type ParseOptions, type ParseResult } from '../model/session';
import { PARSERS, parseSession } from './index';

const FIXTURE_ROOT = fileURLToPath(new URL('./fixtures', import.meta.url));

interface Fixture {
  agent: AgentId;
  name: string;
  path: string;
  text: string;
}

function filesBelow(dir: string): string[] {
  return readdirSync(dir).flatMap((entry) => {
    const path = join(dir, entry);
    return statSync(path).isDirectory() ? filesBelow(path) : [path];
  });
}

const fixtures: Fixture[] = readdirSync(FIXTURE_ROOT)
  .filter(isAgentId)
  .flatMap((agent) =>
    filesBelow(join(FIXTURE_ROOT, agent)).map((path) => ({
      agent,
      name: relative(FIXTURE_ROOT, path),
      path,
      text: readFileSync(path, 'utf8'),
    })),
  );

// ---------------------------------------------------------------------------
// What a well-formed result looks like

const ROLES = new Set(['user', 'assistant', 'tool', 'system']);
const STATUSES = new Set(['embedded', 'remote', 'local', 'unsupported', 'too-large', 'limit']);
const MIMES = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/webp']);

function problemsOf(result: ParseResult, agent: AgentId, filePath: string): string[] {
  const problems: string[] = [];
  const check = (ok: boolean, what: string) => {
    if (!ok) problems.push(what);
  };
  const optionalText = (value: unknown) => value === undefined || typeof value === 'string';
  check(Number.isInteger(result.skippedLines) && result.skippedLines >= 0, 'skippedLines');
  check(Array.isArray(result.warnings), 'warnings');
  for (const w of result.warnings ?? []) {
    check(typeof w.filePath === 'string' && Number.isInteger(w.line) && w.line >= 1 && typeof w.reason === 'string', 'warning');
  }
  const session = result.session;
  if (session === null) return problems;
  check(typeof session === 'object', 'session');
  check(session.agent === agent, 'agent');
  check(session.filePath === filePath, 'filePath');
  for (const key of ['id', 'title', 'project', 'startedAt', 'updatedAt'] as const) {
    check(typeof session[key] === 'string' && session[key].length > 0, key);
  }
  check(typeof session.cwd === 'string', 'cwd');
  check(Array.isArray(session.messages) && session.messages.length > 0, 'messages');
  check(session.messageCount === session.messages.length, 'messageCount');
  check(session.userMessageCount === session.messages.filter((m) => m.role === 'user').length, 'userMessageCount');
  const ids = new Set<string>();
  for (const m of session.messages) {
    check(typeof m.id === 'string' && m.id.length > 0 && !ids.has(m.id), `message id ${m.id}`);
    ids.add(m.id);
    check(ROLES.has(m.role), `role ${m.role}`);
    check(typeof m.text === 'string', 'text');
    check(optionalText(m.timestamp) && m.timestamp !== '', 'timestamp');
    check(optionalText(m.toolName) && optionalText(m.thinking), 'toolName/thinking');
    check(optionalText(m.toolInput) && (m.toolInput ?? '').length <= 2000, 'toolInput');
    check(Array.isArray(m.codeBlocks) && m.codeBlocks.every((b) => typeof b.lang === 'string' && b.lang.length > 0 && typeof b.code === 'string'), 'codeBlocks');
    if (m.images !== undefined) {
      check(Array.isArray(m.images) && m.images.length > 0, 'images');
      for (const image of m.images) {
        check(typeof image.id === 'string' && STATUSES.has(image.status), 'image');
        if (image.status === 'embedded') {
          check(MIMES.has(image.mime!) && image.dataUrl!.startsWith(`data:${image.mime};base64,`) && Number.isInteger(image.byteLength), 'embedded image');
        }
      }
    }
  }
  return problems;
}

function parseChecked(fixture: Fixture, text: string, options: ParseOptions): ParseResult {
  let result: ParseResult | undefined;
  expect(() => {
    result = parseSession(fixture.agent, text, fixture.path, options);
  }).not.toThrow();
  expect(problemsOf(result!, fixture.agent, fixture.path)).toEqual([]);
  // Results cross to and from the workers by copy.
  expect(() => structuredClone(result)).not.toThrow();
  return result!;
}

// ---------------------------------------------------------------------------
// Mutations, all seeded so that a failure can be replayed

function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const pick = <T>(rng: () => number, items: readonly T[]): T => items[Math.floor(rng() * items.length)];

const LONG = 'long '.repeat(60000);
const WRONG_VALUES: readonly unknown[] = [null, 0, -1, 1e300, true, false, '', 'x', [], {}, [null], [[]], { type: null }, { text: 7 }, LONG, '\ud800', 'a\udc00b'];

// Replaces members by values of other types (nulls where objects are
// expected, objects where texts are expected ...), drops some, and puts lone
// surrogates and very long texts into others.
function mutateValue(value: unknown, rng: () => number, rate: number): unknown {
  if (rng() < rate) return pick(rng, WRONG_VALUES);
  if (typeof value === 'string') {
    const roll = rng();
    if (roll < rate) return value.slice(0, Math.floor(value.length / 2)) + '\ud83d' + value.slice(Math.floor(value.length / 2));
    if (roll < rate * 1.5) return value + LONG;
    return value;
  }
  if (Array.isArray(value)) return value.map((v) => mutateValue(v, rng, rate));
  if (value !== null && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const [key, member] of Object.entries(value)) {
      if (rng() < rate / 2) continue;
      out[key] = mutateValue(member, rng, rate);
    }
    return out;
  }
  return value;
}

// Mutates each line that is JSON, or the whole text when it is one document.
function mutateRecords(text: string, seed: number, rate: number): string {
  const rng = random(seed);
  try {
    return JSON.stringify(mutateValue(JSON.parse(text), rng, rate));
  } catch {
    return text
      .split('\n')
      .map((line) => {
        try {
          return JSON.stringify(mutateValue(JSON.parse(line), rng, rate));
        } catch {
          return line;
        }
      })
      .join('\n');
  }
}

// Cuts lines at random points and sometimes joins or drops them.
function cutLines(text: string, seed: number): string {
  const rng = random(seed);
  return text
    .split('\n')
    .flatMap((line) => {
      const roll = rng();
      if (roll < 0.3) return [line.slice(0, Math.floor(rng() * line.length))];
      if (roll < 0.4) return [];
      if (roll < 0.5) return [line + line];
      return [line];
    })
    .join('\n');
}

const deepArray = (depth: number) => '['.repeat(depth) + ']'.repeat(depth);
const deepObject = (depth: number) => '{"content":'.repeat(depth) + '"x"' + '}'.repeat(depth);

function withDeepNesting(text: string): string {
  const deep = [
    deepArray(100000),
    `{"role":"user","content":${deepArray(5000)},"message":${deepObject(5000)}}`,
    `{"type":"message","payload":{"type":"message","content":${deepArray(5000)},"arguments":${deepObject(3000)}}}`,
  ];
  try {
    JSON.parse(text);
    // A document: nest its first member's value deeply instead.
    return text.replace(/:/, `:${deepArray(3000).slice(0, 3000)}`).replace(/}\s*$/, `${']'.repeat(3000)}}`);
  } catch {
    return [...deep, text, ...deep].join('\n');
  }
}

// ---------------------------------------------------------------------------

describe('every fixture', () => {
  it('covers every agent', () => {
    expect(new Set(fixtures.map((f) => f.agent)).size).toBe(Object.keys(PARSERS).length);
  });

  describe.each(fixtures.map((f) => [f.name, f] as const))('%s', (_name, fixture) => {
    it('parses to a well-formed result', () => {
      parseChecked(fixture, fixture.text, {});
    });

    it('survives cut, joined and dropped lines', () => {
      for (let seed = 1; seed <= 40; seed++) parseChecked(fixture, cutLines(fixture.text, seed), { media: seed % 2 ? 'none' : 'embedded' });
    });

    it('survives members of the wrong type, nulls, lone surrogates and long texts', () => {
      for (let seed = 1; seed <= 40; seed++) {
        const rate = [0.05, 0.15, 0.4][seed % 3];
        parseChecked(fixture, mutateRecords(fixture.text, seed, rate), { media: seed % 2 ? 'none' : 'embedded' });
      }
    });

    it('survives deep nesting and bare JSON values', () => {
      parseChecked(fixture, withDeepNesting(fixture.text), { media: 'embedded' });
      parseChecked(fixture, ['null', '42', '"text"', '[]', 'true', fixture.text].join('\n'), {});
      for (const whole of ['null', '[]', '42', '"x"', '{}', '\ufeff', '\u0000']) parseChecked(fixture, whole, {});
    });

    it('gives the same messages with media "none" and "embedded"', () => {
      const plain = parseSession(fixture.agent, fixture.text, fixture.path, { media: 'none' });
      const embedded = parseSession(fixture.agent, fixture.text, fixture.path, { media: 'embedded' });
      const shape = (r: ParseResult) => r.session?.messages.map((m) => [m.id, m.role, m.text]) ?? null;
      expect(shape(embedded)).toEqual(shape(plain));
      const { messages: _a, ...plainSession } = plain.session ?? { messages: [] };
      const { messages: _b, ...embeddedSession } = embedded.session ?? { messages: [] };
      expect(embeddedSession).toEqual(plainSession);
      expect(plain.session?.messages.some((m) => m.images) ?? false).toBe(false);
    });
  });
});

describe('a 50 MB single line', () => {
  const HUGE = 'x'.repeat(50 * 1024 * 1024);

  // The fixture's first record (or its document) with its longest text
  // replaced by 50 MB, written as one line.
  function hugeLine(text: string): string {
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      const record = text.split('\n').find((line) => line.trim().startsWith('{'));
      // A source that is not JSON at all (Aider's Markdown) gets the line as it is.
      if (record === undefined) return `${text}\n${HUGE}`;
      value = JSON.parse(record);
    }
    let longest: { holder: Record<string, unknown>; key: string; length: number } | undefined;
    const visit = (node: unknown) => {
      if (node === null || typeof node !== 'object') return;
      for (const [key, member] of Object.entries(node)) {
        if (typeof member === 'string' && member.length >= (longest?.length ?? 0)) longest = { holder: node as Record<string, unknown>, key, length: member.length };
        else visit(member);
      }
    };
    visit(value);
    if (longest) longest.holder[longest.key] = HUGE;
    return JSON.stringify(value);
  }

  const firstPerAgent = [...new Map(fixtures.map((f) => [f.agent, f])).values()];
  it.each(firstPerAgent.map((f) => [f.agent, f] as const))('%s', (_agent, fixture) => {
    parseChecked(fixture, hugeLine(fixture.text), { media: 'embedded' });
  }, 60_000);
});
