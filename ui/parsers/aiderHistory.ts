// Aider's chat history: one Markdown file per project, each run of the
// program opened by "# aider chat started at <local time>". The core hands
// over one run under "aider://<offset>/<file>", or a file's older runs
// joined under "aider://<start>-<end>/<file>" (read as one session, each run
// opening with its header as in the file). The user's lines start with
// "#### ", Aider's own notices are "> " quotes, and the rest is the model's
// reply. There are no ids, tool calls or times per turn.

import { MessageRun } from '../model/messageRun';
import { cleanUserText, isBlank, trimWs } from '../model/rules';
import type { ParseOptions, ParseResult } from '../model/session';

const HEADER = '# aider chat started at';

// The history file a source path names, and the project folder holding it.
export function aiderFile(filePath: string): { file: string; folder: string } {
  const match = /^aider:\/\/\d+(?:-\d+)?\/(.*)$/s.exec(filePath);
  const file = match ? match[1] : filePath;
  const slash = file.lastIndexOf('/');
  return { file, folder: slash > 0 ? file.slice(0, slash) : '' };
}

type Block = 'user' | 'note' | 'reply';

// A fence line: three backticks after any indentation (checked without
// copying the line, as this runs for every line of a long history).
function isFence(line: string): boolean {
  let i = 0;
  while (i < line.length && (line.charCodeAt(i) === 32 || line.charCodeAt(i) === 9)) i++;
  return line.startsWith('```', i);
}

export function parseAider(text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  const run = new MessageRun('aider', options?.media);
  run.takeCwd(aiderFile(filePath).folder);
  let kind: Block | undefined;
  let lines: string[] = [];
  let started: string | undefined;
  const flush = (): void => {
    const body = kind === 'reply' ? trimWs(lines.join('\n')) : lines.join('\n');
    if (kind === 'user') {
      const typed = cleanUserText(body);
      if (typed.length > 0) run.pushUser(typed, started);
    } else if (kind === 'note' && !isBlank(body)) run.pushNote(trimWs(body), started);
    else if (kind === 'reply' && body.length > 0) run.pushAssistant(body, started);
    kind = undefined;
    lines = [];
  };
  // Inside a fenced block of the reply (an edit's SEARCH/REPLACE markers
  // among them) every line belongs to the reply.
  let inFence = false;
  for (const raw of text.split('\n')) {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    const fence = isFence(line);
    if (inFence) {
      lines.push(line);
      inFence = !fence;
      continue;
    }
    if (line.startsWith(HEADER)) {
      flush();
      started = run.range.note(trimWs(line.slice(HEADER.length)).replace(' ', 'T'));
      continue;
    }
    const next: Block | undefined = line.startsWith('#### ') || line === '####' ? 'user' : line === '>' || line.startsWith('> ') ? 'note' : undefined;
    if (next !== undefined) {
      if (kind !== next) flush();
      kind = next;
      lines.push(line.slice(next === 'user' ? 5 : 2));
      continue;
    }
    // A blank line ends a user turn or a notice; the reply runs on.
    if (isBlank(line) && kind !== 'reply') {
      flush();
      continue;
    }
    if (kind !== 'reply') flush();
    kind = 'reply';
    lines.push(line);
    inFence = fence;
  }
  flush();
  return run.result(filePath, 0);
}
