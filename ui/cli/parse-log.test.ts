import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { parseSession } from '../parsers/index';
import { readFileSync } from 'node:fs';
import { runCli } from './parse-log';

const FIXTURE = fileURLToPath(new URL('../parsers/fixtures/claude-code/session.jsonl', import.meta.url));

function run(...argv: string[]) {
  const out: string[] = [];
  const err: string[] = [];
  const status = runCli(argv, (t) => out.push(t), (t) => err.push(t));
  return { status, out: out.join('\n'), err: err.join('\n') };
}

describe('parse-log', () => {
  it('prints the ParseResult of the page parsers as JSON, in either media mode', () => {
    const text = readFileSync(FIXTURE, 'utf8');
    for (const [args, media] of [[[], 'none'], [['--media', 'embedded'], 'embedded'], [['--media=embedded'], 'embedded']] as const) {
      const { status, out, err } = run('claude-code', FIXTURE, ...args);
      expect([status, err]).toEqual([0, '']);
      expect(JSON.parse(out)).toEqual(parseSession('claude-code', text, FIXTURE, { media }));
    }
  });

  it.each([
    [['claude-code'], /expected an agent and a file/],
    [['nobody', FIXTURE], /unknown agent: nobody/],
    [['codex', FIXTURE, '--media', 'full'], /unknown media mode: full/],
    [['codex', FIXTURE, '--fast'], /unknown option: --fast/],
  ])('refuses %j with a usage text', (argv, message) => {
    const { status, out, err } = run(...argv);
    expect(status).toBe(2);
    expect(out).toBe('');
    expect(err).toMatch(message);
    expect(err).toMatch(/usage: parse-log AGENT FILE/);
  });

  it('reports a file it cannot read', () => {
    const { status, err } = run('codex', '/nonexistent/rollout.jsonl');
    expect(status).toBe(1);
    expect(err).toMatch(/^cannot read \/nonexistent\/rollout.jsonl: /);
  });

  it('runs as the npm script', () => {
    const out = execFileSync('npm', ['run', '--silent', 'parse-log', '--', 'claude-code', FIXTURE], { encoding: 'utf8' });
    expect(JSON.parse(out).session.id).toBe(`claude-code:${FIXTURE}`);
  }, 60_000);
});
