// Homes for the pipeline's end-to-end tests, and what the program's own
// commands and the page's parsers say about them, computed outside the
// program so the tests can compare.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import { invokeBinary } from './harness';

const generator = resolve('bench/gen_home.py');

// A home with sessions of every agent the shared generator knows.
export function createHome(home: string, sources = 36, seed = 7): void {
  execFileSync('python3', [generator, home, '--seed', String(seed), '--sources', String(sources)], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
}

function filesBelow(dir: string, skip: string | null): string[] {
  const out: string[] = [];
  const walk = (d: string) => {
    for (const entry of readdirSync(d, { withFileTypes: true })) {
      const path = join(d, entry.name);
      if (skip !== null && resolve(path) === resolve(skip)) continue;
      if (entry.isDirectory()) walk(path);
      else if (entry.isFile()) out.push(path);
    }
  };
  walk(dir);
  return out.sort();
}

// Content checksums of every file below `dir` (and of nothing below `skip`).
export function checksums(dir: string, skip: string | null = null): Map<string, string> {
  const sums = new Map<string, string>();
  for (const path of filesBelow(dir, skip)) {
    sums.set(relative(dir, path), createHash('sha256').update(readFileSync(path)).digest('hex'));
  }
  return sums;
}

// Runs one command in-process, as the program would, in the given environment.
export function invokeOutside<T>(env: Record<string, string>, command: string, args: Record<string, unknown> = {}): T {
  const out = execFileSync(invokeBinary, [command, '-'], {
    input: JSON.stringify(args),
    env: { ...process.env, ...env },
    maxBuffer: 256 * 1024 * 1024,
  });
  return JSON.parse(out.toString('utf8')) as T;
}

// Rows of the program's cache database, opened read-only.
export function queryCache<T>(dataHome: string, sql: string): T[] {
  const db = join(dataHome, 'org.threadkeep.Threadkeep', 'threadkeep.db');
  const out = execFileSync('sqlite3', ['-readonly', '-json', db, sql], { maxBuffer: 256 * 1024 * 1024 });
  const text = out.toString('utf8').trim();
  return text === '' ? [] : (JSON.parse(text) as T[]);
}
