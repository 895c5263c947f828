// Whether a tool call failed, in the words the agents use for it: an error
// flag (is_error, isError), success: false, a failed status, or an exit code
// other than 0. The exit code is kept when the log states one.

import { isObject } from './json';

export interface ToolFailure {
  failed: true;
  exitCode?: number;
}

const EXIT_CODE_KEYS = ['exit_code', 'exitCode'] as const;
const FAILED_STATUSES = new Set(['failed', 'error', 'errored']);

function exitCodeOf(source: Record<string, unknown>): number | undefined {
  for (const key of EXIT_CODE_KEYS) {
    const value = source[key];
    if (typeof value === 'number' && Number.isInteger(value)) return value;
  }
  return undefined;
}

function flagsFailure(source: Record<string, unknown>): boolean {
  if (source.is_error === true || source.isError === true || source.success === false) return true;
  return typeof source.status === 'string' && FAILED_STATUSES.has(source.status.toLowerCase());
}

// The failure `sources` state between them (a result and its metadata, say);
// what is not an object is passed over. Undefined when the call did not fail
// or none says.
export function toolFailure(...sources: unknown[]): ToolFailure | undefined {
  let failed = false;
  let exitCode: number | undefined;
  for (const source of sources) {
    if (!isObject(source)) continue;
    failed ||= flagsFailure(source);
    exitCode ??= exitCodeOf(source);
  }
  if (exitCode !== undefined && exitCode !== 0) return { failed: true, exitCode };
  return failed ? { failed: true } : undefined;
}

// The exit code a shell tool writes into its own output ("Exit code 2",
// "Exit Code: 1"): the first such line.
const EXIT_CODE_LINE = /^exit code:? (-?\d{1,10})\b/im;

export function exitCodeInText(text: string): number | undefined {
  if (!/exit code/i.test(text)) return undefined;
  const match = EXIT_CODE_LINE.exec(text);
  return match ? Number(match[1]) : undefined;
}
