// Runs the page's own parsers under Node on one log file and prints the
// ParseResult as JSON: the tool for looking at a user's odd log file.
//
//   npm run --silent parse-log -- AGENT FILE [--media embedded]
//
// The file is read as UTF-8 text, as the core would hand it to the page; a
// compressed source must be decompressed first, and for the two database
// agents FILE holds the JSON document the core builds for a session.

import { readFileSync } from 'node:fs';
import { AGENT_IDS, isAgentId, type MediaMode } from '../model/session';
import { parseSession } from '../parsers/index';

export interface CliArguments {
  agent: string;
  file: string;
  media: MediaMode;
}

const USAGE = `usage: parse-log AGENT FILE [--media none|embedded]\nagents: ${AGENT_IDS.join(', ')}`;

export function parseArguments(argv: readonly string[]): CliArguments | string {
  const positional: string[] = [];
  let media: MediaMode = 'none';
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--media' || arg.startsWith('--media=')) {
      const value = arg === '--media' ? argv[++i] : arg.slice('--media='.length);
      if (value !== 'none' && value !== 'embedded') return `unknown media mode: ${value ?? '(missing)'}`;
      media = value;
    } else if (arg === '--help' || arg === '-h') {
      return '';
    } else if (arg.startsWith('--')) {
      return `unknown option: ${arg}`;
    } else {
      positional.push(arg);
    }
  }
  if (positional.length !== 2) return 'expected an agent and a file';
  const [agent, file] = positional;
  if (!isAgentId(agent)) return `unknown agent: ${agent}`;
  return { agent, file, media };
}

export function runCli(argv: readonly string[], out: (text: string) => void, err: (text: string) => void): number {
  const parsed = parseArguments(argv);
  if (typeof parsed === 'string') {
    if (parsed.length > 0) err(parsed);
    err(USAGE);
    return parsed.length > 0 ? 2 : 0;
  }
  let text: string;
  try {
    text = readFileSync(parsed.file, 'utf8');
  } catch (error) {
    err(`cannot read ${parsed.file}: ${error instanceof Error ? error.message : String(error)}`);
    return 1;
  }
  const result = parseSession(parsed.agent, text, parsed.file, { media: parsed.media });
  out(JSON.stringify(result, null, 2));
  return 0;
}

const isMain = process.argv[1] !== undefined && import.meta.url === new URL(`file://${process.argv[1]}`).href;
if (isMain) {
  process.exitCode = runCli(
    process.argv.slice(2),
    (text) => process.stdout.write(text + '\n'),
    (text) => process.stderr.write(text + '\n'),
  );
}
