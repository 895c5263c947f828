// Codex rollout files: JSON lines whose records carry their content either
// inside a `payload` object or at the top level. The meta record gives the
// working directory; messages, tool calls with their outputs and reasoning
// summaries become messages.

import { MessageRun } from '../model/messageRun';
import {
  argumentsText,
  buildMessage,
  compactJson,
  contentText,
  cutUnits,
  errorText,
  extractCodeBlocks,
  firstPresent,
  forEachJsonObject,
  injectedContextText,
  isBlank,
  isInjectedOnly,
  isObject,
  isPresent,
  textOf,
  toolFailure,
  trimWs,
  type JsonObject,
  type ToolFailure,
} from '../model/rules';
import { TOOL_INPUT_LIMIT, type MessageRole, type ParseOptions, type ParseResult } from '../model/session';
import { CumulativeUsage, openAiUsage } from './usage';

type ReplyKind = 'message' | 'agent_message';

// Codex records each reply twice: as a "message" item and as an
// "agent_message" event. Since the last user message, a reply of one kind
// absorbs one equal reply of the other kind, so the reply is shown once;
// equal replies of the same kind are all kept.
class ReplyEchoes {
  private readonly open: Record<ReplyKind, Map<string, number[]>> = { message: new Map(), agent_message: new Map() };

  reset(): void {
    this.open.message.clear();
    this.open.agent_message.clear();
  }

  // The message index of an earlier reply of the other kind with this text;
  // it can absorb no further echo.
  take(kind: ReplyKind, text: string): number | undefined {
    const other = this.open[kind === 'message' ? 'agent_message' : 'message'].get(text);
    return other && other.length > 0 ? other.shift() : undefined;
  }

  note(kind: ReplyKind, text: string, index: number): void {
    const same = this.open[kind];
    const indexes = same.get(text);
    if (indexes) indexes.push(index);
    else same.set(text, [index]);
  }
}

function messageRole(role: unknown): MessageRole {
  if (role === 'user') return 'user';
  // Instructions to the model are notes, not replies.
  if (role === 'developer' || role === 'system') return 'system';
  return 'assistant';
}

interface ToolOutput {
  text: string;
  failure?: ToolFailure;
}

// Shell outputs arrive as JSON text of the form
// {"output": "...", "metadata": {"exit_code": N}}: the output is shown, below
// a first line with the exit code when that is not 0, which also marks the
// call failed.
function wrappedShellOutput(text: string): ToolOutput | undefined {
  if (text.charCodeAt(0) !== 123 /* { */ || !text.includes('"output"')) return undefined;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!isObject(value) || typeof value.output !== 'string') return undefined;
  const metadata = isObject(value.metadata) ? value.metadata : {};
  const code = metadata.exit_code;
  if (typeof code === 'number' && code !== 0) {
    return { text: `exit code ${code}\n${value.output}`, failure: toolFailure(metadata) ?? { failed: true } };
  }
  return { text: value.output };
}

// A tool's output: a text as it is (a wrapped shell output unwrapped); an
// object or array by its text content, else its compact JSON; nothing for an
// absent output.
// Newer shells write their outcome as text at the head of the output:
// "Exit code: 1" or "Process exited with code 1", above "Output:".
const SHELL_EXIT_LINE = /^(?:Exit code:|Process exited with code) (-?\d{1,10})$/m;

function textShellFailure(text: string): ToolFailure | undefined {
  const head = text.slice(0, 400);
  const match = head.includes('xit') ? SHELL_EXIT_LINE.exec(head) : null;
  const code = match ? Number(match[1]) : 0;
  return code !== 0 ? { failed: true, exitCode: code } : undefined;
}

function toolOutput(output: unknown): ToolOutput {
  if (typeof output === 'string') return wrappedShellOutput(output) ?? { text: output, failure: textShellFailure(output) };
  if (!isPresent(output)) return { text: '' };
  const failure = toolFailure(output);
  if (typeof output === 'object') {
    const text = contentText(output);
    if (text.length > 0) return { text, failure };
  }
  return { text: compactJson(output), failure };
}

// Older rollouts log the reasoning only as "agent_reasoning" events; newer
// ones log it as a reasoning item too, with the same text. Since the last
// user message, a text shown from one source is not shown again from the
// other.
class ReasoningEchoes {
  private readonly fromItems = new Set<string>();
  private readonly fromEvents = new Set<string>();

  reset(): void {
    this.fromItems.clear();
    this.fromEvents.clear();
  }

  // The parts of a reasoning item not yet shown from an event.
  itemParts(parts: readonly string[]): string[] {
    const fresh = parts.filter((part) => part.length > 0 && !this.fromEvents.has(part));
    for (const part of parts) this.fromItems.add(part);
    return fresh;
  }

  // Whether an event's text is new.
  eventIsNew(text: string): boolean {
    if (this.fromItems.has(text) || this.fromEvents.has(text)) return false;
    this.fromEvents.add(text);
    return true;
  }
}

const TURN_ABORTED = /^\s*<turn_aborted\b[^>]*>([\s\S]*?)<\/turn_aborted>\s*$/i;

// The note for a user item that only marks an aborted turn.
function abortedTurnNote(text: string): string | undefined {
  if (!text.includes('turn_aborted')) return undefined;
  const match = TURN_ABORTED.exec(text);
  if (!match) return undefined;
  const detail = trimWs(match[1]);
  return detail.length > 0 ? `turn aborted\n\n${detail}` : 'turn aborted';
}

export function parseCodex(text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  return parseRollout('codex', text, filePath, options);
}

// Trae's command-line agent writes the same rollouts, field for field.
export function parseTraeCli(text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  return parseRollout('trae-cli', text, filePath, options);
}

function parseRollout(agent: 'codex' | 'trae-cli', text: string, filePath: string, options: ParseOptions): ParseResult {
  const run = new MessageRun(agent, options?.media);
  const { messages } = run;
  // Call id to the name its call message carries, for naming the output.
  const callNames = new Map<string, string>();
  const echoes = new ReplyEchoes();
  const reasoning = new ReasoningEchoes();
  const pushThinking = (thinking: string, ts: string | undefined) =>
    run.push(buildMessage({ id: run.nextId(), role: 'assistant', text: '', timestamp: ts, thinking }));
  // The model of the current turn, and where the turn's messages begin.
  let model: unknown;
  let turnStart = 0;
  const runningTotals = new CumulativeUsage();

  const pushCall = (body: Record<string, unknown>, ts: string | undefined, fallbackName: string, input: unknown) => {
    const name = typeof body.name === 'string' ? body.name : fallbackName;
    if (typeof body.call_id === 'string') callNames.set(body.call_id, name);
    const inputText = typeof input === 'string' ? input : compactJson(isPresent(input) ? input : undefined);
    run.push(
      buildMessage({
        id: run.nextId(),
        role: 'tool',
        text: '',
        timestamp: ts,
        toolName: name,
        toolInput: cutUnits(inputText, TOOL_INPUT_LIMIT),
        // A call item states its own outcome ("status": "failed").
        failed: toolFailure(body)?.failed,
      }),
    );
  };

  let parentThreadId: string | undefined;
  const skippedLines = forEachJsonObject(text, (record) => {
    const body = isObject(record.payload) ? record.payload : record;
    const ts = run.range.note(firstPresent(record, 'timestamp', 'ts'));

    if (record.type === 'session_meta' || body.type === 'session_meta') {
      // The first meta is the rollout's own; later ones are carried over
      // from the thread it was forked from.
      if (run.agentSessionId.length === 0) {
        run.takeAgentSessionId(firstPresent(body, 'id', 'session_id'));
        parentThreadId = parentThreadOf(body);
      }
      let dir = firstPresent(body, 'cwd', 'working_directory');
      if (dir === undefined) dir = firstPresent(record, 'cwd');
      // The last meta record wins, even with an empty directory.
      if (typeof dir === 'string') run.cwd = dir;
      return;
    }

    if (record.type === 'turn_context' && isPresent(body.model)) model = body.model;

    switch (body.type) {
      case 'token_count': {
        // The turn's own counts; Codex repeats the event with unchanged
        // totals, so the running total names the response.
        const info = isObject(body.info) ? body.info : undefined;
        if (!info) return;
        const totals = isObject(info.total_token_usage) ? compactJson(info.total_token_usage) : undefined;
        const sinceLast = runningTotals.next(info.total_token_usage);
        const turnUsage = isObject(info.last_token_usage) ? info.last_token_usage : sinceLast;
        run.noteUsage(openAiUsage(turnUsage, model), totals, turnStart);
        return;
      }
      case 'message':
      case 'agent_message': {
        const kind: ReplyKind = body.type;
        let role = messageRole(body.role);
        let messageText = contentText(body.content);
        if (messageText.length === 0 && typeof body.message === 'string') messageText = body.message;

        if (role === 'assistant' && messageText.length > 0) {
          const earlier = echoes.take(kind, messageText);
          if (earlier !== undefined) {
            // The echo's images, if the reply kept none, join the reply.
            const kept = messages[earlier];
            if (!kept.images) {
              const { images } = run.images.collectContent(body.content, kept.id);
              if (images.length > 0) messages[earlier] = buildMessage({ ...kept, images });
            }
            return;
          }
        }

        const { images, found } = run.collect(body.content);
        if (messageText.length === 0 && found === 0) return;
        // A user turn that is nothing but injected context is a note of
        // that kind, in plain text; so are the instructions to the model.
        // The mark of an aborted turn is a plain note.
        let injected = role === 'system';
        if (role === 'user' && found === 0) {
          const aborted = abortedTurnNote(messageText);
          if (aborted !== undefined) {
            role = 'system';
            messageText = aborted;
          } else if (isInjectedOnly(messageText)) {
            role = 'system';
            injected = true;
          }
        }
        if (injected) messageText = injectedContextText(messageText);
        if (role === 'user') {
          echoes.reset();
          reasoning.reset();
          turnStart = messages.length + 1;
        }
        if (role === 'assistant' && messageText.length > 0) echoes.note(kind, messageText, messages.length);
        run.push(
          buildMessage({
            id: run.nextId(),
            role,
            text: messageText,
            timestamp: ts,
            images,
            kind: injected ? 'injected-context' : undefined,
            codeBlocks: extractCodeBlocks(messageText),
          }),
        );
        return;
      }
      case 'function_call':
        pushCall(body, ts, 'function_call', body.arguments);
        return;
      case 'custom_tool_call':
        pushCall(body, ts, 'custom_tool_call', body.input);
        return;
      case 'local_shell_call': {
        const action = isObject(body.action) ? body.action : {};
        pushCall({ ...body, name: 'shell' }, ts, 'shell', action.command);
        return;
      }
      case 'web_search_call': {
        const action = isObject(body.action) ? body.action : {};
        const query = firstPresent(action, 'query', 'queries', 'url');
        run.pushTool(ts, 'web_search', isPresent(query) ? argumentsText(query) : '', '');
        return;
      }
      case 'image_generation_call':
        // The result is the picture's base64 data, which is no text to show.
        run.pushTool(ts, 'image_generation', textOf(body.revised_prompt) ?? '', '');
        return;
      case 'error':
        if (record.type === 'event_msg' || record.type === undefined) {
          const note = errorText(firstPresent(body, 'message', 'error'));
          if (!isBlank(note)) run.pushNote(note, ts);
        }
        return;
      case 'function_call_output':
      case 'local_shell_call_output':
      case 'custom_tool_call_output': {
        const known = typeof body.call_id === 'string' ? callNames.get(body.call_id) : undefined;
        const output = toolOutput(body.output);
        run.pushTool(ts, known ?? 'tool result', '', output.text, undefined, undefined, output.failure ?? toolFailure(body));
        return;
      }
      case 'reasoning': {
        if (!Array.isArray(body.summary)) return;
        const parts = body.summary.map((part) => (isObject(part) && typeof part.text === 'string' ? part.text : ''));
        const thinking = reasoning.itemParts(parts).join('\n');
        if (thinking.length > 0) pushThinking(thinking, ts);
        return;
      }
      case 'agent_reasoning': {
        if (record.type !== 'event_msg') return;
        const thinking = textOf(body.text);
        if (thinking !== undefined && !isBlank(thinking) && reasoning.eventIsNew(thinking)) pushThinking(thinking, ts);
        return;
      }
    }

    // Other kinds: only plain {role, content} records at the top level count;
    // other events and token counts are dropped.
    run.pushGeneric(record);
  });

  return run.result(filePath, skippedLines, { parentAgentSessionId: parentThreadId });
}

// The thread that spawned a sub-agent's rollout, named at the top of its
// meta or inside its source.
function parentThreadOf(meta: JsonObject): string | undefined {
  if (typeof meta.parent_thread_id === 'string' && meta.parent_thread_id.length > 0) return meta.parent_thread_id;
  const source = isObject(meta.source) ? meta.source : undefined;
  const subagent = source && isObject(source.subagent) ? source.subagent : undefined;
  const spawn = subagent && isObject(subagent.thread_spawn) ? subagent.thread_spawn : undefined;
  const parent = spawn?.parent_thread_id;
  return typeof parent === 'string' && parent.length > 0 ? parent : undefined;
}
