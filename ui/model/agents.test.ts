// Every agent of the registry is known to every place of the page that takes
// an agent: its parser, the sidebar's chips, the resume command, the labels
// of both languages and the core's generated table.
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { makeTranslate, type Language } from '../i18n';
import { AgentChips } from '../views/Sidebar';
import { AGENT_REGISTRY, agentNames } from './agents';
import { AGENT_IDS, agentInfo, isAgentId } from './session';
import { PARSERS } from '../parsers';
import { chipAgents } from '../views/browse';
import { SESSION_ID_FROM_PATH } from '../live/resume';
import { constantName, registryHeader } from '../../scripts/agent-registry-header';

const ROOT = join(__dirname, '..', '..');

function filesBelow(folder: string, keep: (path: string) => boolean): string[] {
  return readdirSync(join(ROOT, folder), { recursive: true, encoding: 'utf8' })
    .map((name) => join(folder, name))
    .filter(keep)
    .sort();
}

// A text that equals an agent id without being one says so on its line.
const NOT_AN_ID = 'not an agent id';

// Every quoted agent id in the texts, as "file:line: literal".
function quotedIds(files: readonly string[], text: (file: string) => string): string[] {
  const ids = new Set<string>(AGENT_IDS);
  const found: string[] = [];
  for (const file of files) {
    text(file)
      .split('\n')
      .forEach((line, index) => {
        if (line.includes(NOT_AN_ID)) return;
        for (const match of line.matchAll(/(["'`])([a-z][a-z0-9-]*)\1/g)) {
          if (ids.has(match[2])) found.push(`${file}:${index + 1}: ${match[0]}`);
        }
      });
  }
  return found;
}

function lineAt(text: string, index: number): string {
  const end = text.indexOf('\n', index);
  return text.slice(text.lastIndexOf('\n', index) + 1, end < 0 ? text.length : end);
}

// The page's agent ids outside the registry that the compiler does not check.
// Each in turn is spelt wrong (its first letter in capitals, which no id has)
// and must then fail to compile, as it does where the literal is typed
// AgentId (an argument, a Record<AgentId, …> key, a comparison with an
// AgentId, a type narrower than AgentId). One literal of each file is spelt
// wrong per round, so a new error in the file is that literal's.
function uncheckedPageIds(): string[] {
  const ids = new Set<string>(AGENT_IDS);
  const files = filesBelow('ui', (path) => /\.tsx?$/.test(path) && !/\.test\.tsx?$/.test(path) && path !== join('ui', 'model', 'agents.ts'));
  const literals = new Map<string, { text: string; spots: { start: number; literal: string }[] }>();
  for (const file of files) {
    const text = readFileSync(join(ROOT, file), 'utf8');
    const spots = [...text.matchAll(/(["'`])([a-z][a-z0-9-]*)\1/g)]
      .filter((match) => ids.has(match[2]) && !lineAt(text, match.index).includes(NOT_AN_ID))
      .map((match) => ({ start: match.index, literal: match[0] }));
    if (spots.length > 0) literals.set(join(ROOT, file), { text, spots });
  }
  const config = ts.getParsedCommandLineOfConfigFile(join(ROOT, 'tsconfig.json'), {}, { ...ts.sys, onUnRecoverableConfigFileDiagnostic: () => {} });
  if (!config) throw new Error('tsconfig.json unreadable');
  const options = { ...config.options, noEmit: true };
  const host = ts.createCompilerHost(options);
  const readFile = host.readFile.bind(host);
  const getSourceFile = host.getSourceFile.bind(host);
  let round = -1;
  const textOf = (name: string): string | undefined => {
    const file = literals.get(name);
    const spot = file?.spots[round];
    if (!file || !spot) return undefined;
    const wrong = spot.literal[0] + spot.literal[1].toUpperCase() + spot.literal.slice(2);
    return file.text.slice(0, spot.start) + wrong + file.text.slice(spot.start + spot.literal.length);
  };
  host.readFile = (name) => textOf(name) ?? readFile(name);
  host.getSourceFile = (name, language, ...rest) => {
    const text = textOf(name);
    return text === undefined ? getSourceFile(name, language, ...rest) : ts.createSourceFile(name, text, language);
  };
  const errorCount = (program: ts.Program, name: string): number => program.getSemanticDiagnostics(program.getSourceFile(name)).length;
  const rootNames = [...literals.keys()];
  let program = ts.createProgram({ rootNames, options, host });
  const before = new Map(rootNames.map((name) => [name, errorCount(program, name)]));
  const unchecked: string[] = [];
  const rounds = Math.max(...[...literals.values()].map((file) => file.spots.length));
  for (round = 0; round < rounds; ++round) {
    program = ts.createProgram({ rootNames, options, host, oldProgram: program });
    for (const [name, file] of literals) {
      const spot = file.spots[round];
      if (!spot || errorCount(program, name) > (before.get(name) ?? 0)) continue;
      const line = file.text.slice(0, spot.start).split('\n').length;
      unchecked.push(`${relative(ROOT, name)}:${line}: ${spot.literal}`);
    }
  }
  return unchecked;
}

describe('the agent registry', () => {
  it('gives every agent a parser, a chip, labels and the resume form its CLI has', () => {
    const resumable = AGENT_REGISTRY.filter((entry) => 'resume' in entry).map((entry) => entry.id);
    expect(Object.keys(SESSION_ID_FROM_PATH).sort()).toEqual([...resumable].sort());
    for (const id of AGENT_IDS) {
      expect(isAgentId(id)).toBe(true);
      expect(typeof PARSERS[id]).toBe('function');
      expect(chipAgents(new Set([id]), new Map(), 'all')).toEqual([id]);
      const info = agentInfo(id);
      for (const text of [info.label, info.short, info.labelZh ?? info.label, info.shortZh ?? info.short]) {
        expect(text.trim()).not.toBe('');
      }
    }
    expect(new Set(AGENT_IDS).size).toBe(AGENT_IDS.length);
    expect(isAgentId('Claude-Code')).toBe(false);
  });

  it('names every chip in both languages, the Chinese form where the row has one', () => {
    for (const lang of ['en', 'zh'] satisfies Language[]) {
      const html = renderToStaticMarkup(
        createElement(AgentChips, { chips: AGENT_IDS, known: new Set(AGENT_IDS), filter: 'all', onFilter: () => undefined, t: makeTranslate(lang), lang }),
      );
      const chips = [...html.matchAll(/<button[^>]*title="([^"]*)"[^>]*data-agent="([^"]+)"[^>]*>.*?<span>([^<]*)<\/span><\/button>/g)];
      expect(chips.map((chip) => chip[2])).toEqual([...AGENT_IDS]);
      for (const [, title, id, short] of chips) {
        const names = agentNames(agentInfo(id as (typeof AGENT_IDS)[number]), lang);
        expect([title, short]).toEqual([names.label, names.short]);
      }
    }
    const kimi = { ...agentInfo('kimi'), labelZh: 'Kimi 编程', shortZh: 'Kimi 码' };
    expect(agentNames(kimi, 'zh')).toEqual({ label: 'Kimi 编程', short: 'Kimi 码' });
    expect(agentNames(kimi, 'en')).toEqual({ label: 'Kimi Code', short: 'Kimi' });
  });

  it('writes the core table with every agent in order and C++-safe texts', () => {
    const header = registryHeader(AGENT_REGISTRY);
    const ids = [...header.matchAll(/Agent\{"([a-z0-9-]+)"/g)].map((m) => m[1]);
    expect(ids).toEqual([...AGENT_IDS]);
    expect(header).toContain('Agent{"claude-code", "Claude Code", "Claude", "Claude Code", "Claude", "claude --resume",\n');
    expect(header).toContain('Discovery{table::kClaudeCodeRoots, {}, {}, {}, 1, FileRule{"", "", "", "", ""}}');
    expect(header).toContain('Discovery{table::kCursorRoots, {}, {}, {}, 3, FileRule{"agent-transcripts", "", "", "", ""}}');
    expect(header).toContain('inline constexpr std::string_view kClaudeCodeRoots[] = {".claude/projects"};');
    expect(header).toContain(`std::array<Agent, ${AGENT_IDS.length}>`);
  });

  // The core names agents only through the generated constants, so naming an
  // agent the registry lacks cannot compile; the page's ids outside the
  // registry are all typed AgentId.
  it('leaves no agent id to a literal in the core', () => {
    const core = filesBelow('src', (path) => /\.(cpp|hpp|h|cc)$/.test(path));
    expect(core.length).toBeGreaterThan(50);
    expect(quotedIds(core, (file) => readFileSync(join(ROOT, file), 'utf8'))).toEqual([]);
  });

  it('leaves no agent id to a literal of the page that the compiler does not check', () => {
    expect(uncheckedPageIds()).toEqual([]);
  }, 120_000);

  it('gives every agent a C++ constant and refuses a path that leaves its folder', () => {
    const header = registryHeader(AGENT_REGISTRY);
    for (const id of AGENT_IDS) expect(header).toContain(`inline constexpr std::string_view ${constantName(id)} = "${id}";`);
    expect(constantName('roo-code')).toBe('kRooCode');
    const base = AGENT_REGISTRY[0];
    for (const roots of [['../.ssh'], ['/etc'], ['a//b'], ['a/./b'], ['']]) {
      expect(() => registryHeader([{ ...base, discovery: { roots } }])).toThrow(/plain relative path/);
    }
    expect(() => registryHeader([{ ...base, discovery: { logDepth: -1 } }])).toThrow(/log depth/);
    expect(() => registryHeader([base, { ...base, id: 'claude-code' }])).toThrow(/twice/);
  });
});
