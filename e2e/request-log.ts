// Reads the test build's request log (THREADKEEP_TEST_REQUEST_LOG): one line
// per start of the program and per request to a command or service route.
// The page's bridge always sends its header, so a refused request is one
// that the page's code did not make.
import { readFileSync } from 'node:fs';

export interface RequestLog {
  starts: number;
  accepted: string[];
  refused: string[];
}

export function readRequestLog(path: string): RequestLog {
  let text = '';
  try {
    text = readFileSync(path, 'utf8');
  } catch {
    // not written yet
  }
  const lines = text.split('\n').filter(Boolean);
  const rest = (prefix: string) => lines.filter((l) => l.startsWith(prefix)).map((l) => l.slice(prefix.length));
  return { starts: rest('start ').length, accepted: rest('accepted '), refused: rest('refused ') };
}
