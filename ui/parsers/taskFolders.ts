// The editor extensions that keep one folder per task: Cline and Roo Code.
// A task's api_conversation_history.json is an array of Anthropic-style
// messages; Cline's newer store keeps <id>.messages.json, an object around
// the same messages, beside a manifest <id>.json. The small file beside the
// log (Roo Code's history_item.json, the newer Cline manifest) names the
// task and its folder when it is there.

import { MessageRun } from '../model/messageRun';
import { NextOccurrence } from '../model/elements';
import { collapseWs, isBlank, isObject, stripInjectedContext, trimWs, type JsonObject } from '../model/rules';
import type { AgentId, ParseOptions, ParseResult } from '../model/session';
import { BlockReader } from './contentBlocks';

// The context both extensions append to every user turn, and the tag their
// first turn wraps the task in.
const ENVIRONMENT = /<environment_details>[\s\S]*?(?:<\/environment_details>|$)/g;
const TASK_TAG = /<\/?(task|feedback|user_message|answer)>/g;
// "# Current Working Directory (/home/u/app) Files" in Cline's environment
// details, "Current Workspace Directory" in Roo Code's.
const WORKING_DIRECTORY_HEADING = /# Current (?:Working|Workspace) Directory \(/g;

// The folder the first heading names: what stands between its "(" and the
// first ")" on its line. Headings on one line share that ")" and the line's
// end, so each is looked for once however many headings there are.
export function workingDirectoryIn(text: string): string | undefined {
  const closes = new NextOccurrence(text, ')');
  const lineEnds = new NextOccurrence(text, '\n');
  WORKING_DIRECTORY_HEADING.lastIndex = 0;
  for (let match = WORKING_DIRECTORY_HEADING.exec(text); match; match = WORKING_DIRECTORY_HEADING.exec(text)) {
    const start = match.index + match[0].length;
    const close = closes.from(start);
    if (close < 0) return undefined;
    const lineEnd = lineEnds.from(start);
    if (close > start && (lineEnd < 0 || close < lineEnd)) return text.slice(start, close);
  }
  return undefined;
}

function cleanTaskText(text: string): string {
  let out = text;
  if (out.includes('<environment_details>')) out = out.replace(ENVIRONMENT, ' ');
  if (out.includes('<')) out = out.replace(TASK_TAG, '');
  return trimWs(stripInjectedContext(out));
}

// A block that is the environment details and nothing else, the usual case,
// is left out whole instead of being cut out of the joined text.
function isEnvironmentBlock(text: string): boolean {
  return text.startsWith('<environment_details>') && text.trimEnd().endsWith('</environment_details>');
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// The task folder's name: Cline's legacy ids are the task's start in
// milliseconds.
function taskStart(filePath: string): number | undefined {
  const parts = filePath.split('/');
  const folder = parts[parts.length - 2] ?? '';
  if (!/^\d{12,14}$/.test(folder)) return undefined;
  return Number(folder);
}

interface TaskSidecar {
  title: string;
  cwd: string;
  startedAt?: unknown;
}

function readSidecar(text: string | undefined): TaskSidecar {
  const value = text === undefined ? undefined : parseJson(text);
  if (!isObject(value)) return { title: '', cwd: '' };
  const metadata = isObject(value.metadata) ? value.metadata : {};
  const title = [metadata.title, value.task, value.title].find((t) => typeof t === 'string' && !isBlank(t));
  const cwd = [value.cwd, value.workspace, value.workspaceRoot, value.workspace_root].find(
    (c) => typeof c === 'string' && c.length > 0,
  );
  return {
    title: typeof title === 'string' ? title : '',
    cwd: typeof cwd === 'string' ? cwd : '',
    startedAt: value.started_at ?? value.startedAt ?? value.ts,
  };
}

function parseTaskFolder(agent: AgentId, text: string, filePath: string, options: ParseOptions): ParseResult {
  const run = new MessageRun(agent, options?.media);
  const reader = new BlockReader(run, { cleanUser: cleanTaskText, injectedBlock: isEnvironmentBlock });
  const document = parseJson(text);
  const messages: unknown[] = Array.isArray(document)
    ? document
    : isObject(document) && Array.isArray(document.messages)
      ? document.messages
      : [];
  if (messages.length === 0) return { session: null, warnings: [], skippedLines: document === undefined ? 1 : 0 };

  const sidecar = readSidecar(options?.sidecarText);
  run.takeCwd(sidecar.cwd);
  run.range.note(sidecar.startedAt);
  const start = taskStart(filePath);
  if (start !== undefined) run.range.note(start);

  let skipped = 0;
  for (const item of messages) {
    if (!isObject(item)) {
      skipped++;
      continue;
    }
    const ts = run.range.note(item.ts ?? item.timestamp ?? item.createdAt);
    readTaskItem(run, reader, item, ts);
  }
  // The newer store says when the session last changed, after every message.
  if (isObject(document)) run.range.note(document.updated_at ?? document.updatedAt);
  run.flushThinking(run.range.last);
  return run.result(filePath, skipped, {
    explicitTitle: sidecar.title.length > 0 ? collapseWs(cleanTaskText(sidecar.title)) : undefined,
    titleText: (t) => collapseWs(cleanTaskText(t)),
  });
}

function readTaskItem(run: MessageRun, reader: BlockReader, item: JsonObject, ts: string | undefined): void {
  // Roo Code keeps the model's reasoning as items of their own.
  if (item.type === 'reasoning') {
    const summary = Array.isArray(item.summary) ? item.summary : [];
    const texts = summary.map((s) => (isObject(s) && typeof s.text === 'string' ? s.text : '')).filter((s) => s.length > 0);
    if (texts.length > 0) run.addThinking(texts.join('\n'));
    return;
  }
  if (typeof item.reasoning_content === 'string' && !isBlank(item.reasoning_content)) run.addThinking(item.reasoning_content);
  if (item.role === 'user') {
    if (run.cwd.length === 0) takeCwdFromContext(run, item.content);
    // A condensed history's summary stands where the older turns were.
    reader.read(item.isSummary === true ? 'system' : 'user', item.content, ts);
  } else if (item.role === 'assistant') {
    reader.read(item.isSummary === true ? 'system' : 'assistant', item.content, ts);
  }
}

function takeCwdFromContext(run: MessageRun, content: unknown): void {
  const blocks = typeof content === 'string' ? [content] : Array.isArray(content) ? content : [];
  for (const block of blocks) {
    const value = typeof block === 'string' ? block : isObject(block) && typeof block.text === 'string' ? block.text : '';
    if (!value.includes('Directory (')) continue;
    const directory = workingDirectoryIn(value);
    if (directory !== undefined) {
      run.takeCwd(trimWs(directory));
      return;
    }
  }
}

export function parseCline(text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  return parseTaskFolder('cline', text, filePath, options);
}

export function parseRooCode(text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  return parseTaskFolder('roo-code', text, filePath, options);
}
