// Sub-agents' conversations, which some agents write to files of their own
// beside the parent's log (Claude Code's <session>/subagents/agent-<id>.jsonl,
// Cursor's subagents/*.jsonl, Kimi Code's agents/agent-<n>/wire.jsonl). Each
// is parsed by its agent's parser and its messages join the parent's: they
// take the indexes after the parent's own (so the parent's message ids and
// indexes stay what they were before sub-agents were read), and each carries
// the id of the parent's message of the call that started it, where the view
// shows the group.

import { forEachJsonObject, isObject, textOf, type JsonObject } from '../model/rules';
import type { AgentId, ParseResult, Session, SessionMessage, SubagentText } from '../model/session';

// The ids a format carries between a parent's calls and its sub-agents'
// files: the starting calls' ids in the order the parent made them, and the
// call id each sub-agent's key names (when the parent's log says).
interface ParentLinks {
  callOrder: (string | undefined)[];
  callOfSubagent: Map<string, string>;
}

interface SubagentFormat {
  // The names of the tools that start a sub-agent.
  starters: ReadonlySet<string>;
  // The sub-agent's key from its file's path ("" when the path says none),
  // or from its parsed session.
  keyOf(path: string, session: Session): string;
  // What the parent's log says of its sub-agent calls.
  links(parentText: string): ParentLinks;
}

const STARTERS: ReadonlySet<string> = new Set(['Task', 'Agent']);

function fileStem(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

function folderName(path: string): string {
  const parent = path.slice(0, Math.max(0, path.lastIndexOf('/')));
  return parent.slice(parent.lastIndexOf('/') + 1);
}

function noLinks(): ParentLinks {
  return { callOrder: [], callOfSubagent: new Map() };
}

// Claude Code: the Task call's tool_use id, and the result's toolUseResult
// naming the sub-agent's id (the file is agent-<id>.jsonl).
function claudeLinks(parentText: string): ParentLinks {
  const links = noLinks();
  forEachJsonObject(parentText, (record) => {
    const message = record.message;
    if (!isObject(message) || !Array.isArray(message.content)) return;
    const result = isObject(record.toolUseResult) ? record.toolUseResult : undefined;
    const agentId = result ? textOf(result.agentId) : undefined;
    for (const block of message.content) {
      if (!isObject(block)) continue;
      if (block.type === 'tool_use' && typeof block.name === 'string' && STARTERS.has(block.name)) {
        links.callOrder.push(textOf(block.id));
      } else if (block.type === 'tool_result' && agentId !== undefined) {
        const callId = textOf(block.tool_use_id);
        if (callId !== undefined) links.callOfSubagent.set(agentId, callId);
      }
    }
  });
  return links;
}

// Kimi Code: the Agent call's toolCallId, and its result's output, whose
// first lines name the sub-agent ("agent_id: agent-0").
const KIMI_AGENT_ID = /(?:^|\n)agent_id:[ \t]*([A-Za-z0-9_.-]+)/;

function kimiLinks(parentText: string): ParentLinks {
  const links = noLinks();
  forEachJsonObject(parentText, (record) => {
    const event: JsonObject | undefined = isObject(record.event) ? record.event : undefined;
    if (!event) return;
    const callId = textOf(event.toolCallId);
    if (event.type === 'tool.call' && typeof event.name === 'string' && STARTERS.has(event.name)) {
      links.callOrder.push(callId);
    } else if (event.type === 'tool.result' && callId !== undefined && isObject(event.result)) {
      const output = textOf(event.result.output);
      const match = output === undefined ? null : KIMI_AGENT_ID.exec(output.slice(0, 2000));
      if (match) links.callOfSubagent.set(match[1], callId);
    }
  });
  return links;
}

// Codex: a sub-agent is a rollout of its own that names its parent thread
// (the core finds them by that id); the parent's spawn_agent call is named by
// the spawn event or the call's output, which give the new thread's id.
const CODEX_STARTERS: ReadonlySet<string> = new Set(['spawn_agent']);

function spawnedThreadOf(output: unknown): string | undefined {
  const text = textOf(output);
  if (text === undefined || !text.trimStart().startsWith('{')) return undefined;
  try {
    const parsed: unknown = JSON.parse(text.slice(0, 10_000));
    return isObject(parsed) ? textOf(parsed.agent_id) : undefined;
  } catch {
    return undefined;
  }
}

function codexLinks(parentText: string): ParentLinks {
  const links = noLinks();
  forEachJsonObject(parentText, (record) => {
    const body = isObject(record.payload) ? record.payload : undefined;
    if (!body) return;
    const callId = textOf(body.call_id);
    if (body.type === 'function_call' && typeof body.name === 'string' && CODEX_STARTERS.has(body.name)) {
      links.callOrder.push(callId);
    } else if (body.type === 'collab_agent_spawn_end' && callId !== undefined) {
      const thread = textOf(body.new_thread_id);
      if (thread !== undefined) links.callOfSubagent.set(thread, callId);
    } else if (body.type === 'function_call_output' && callId !== undefined) {
      const thread = spawnedThreadOf(body.output);
      if (thread !== undefined && !links.callOfSubagent.has(thread)) links.callOfSubagent.set(thread, callId);
    }
  });
  return links;
}

const FORMATS: Partial<Record<AgentId, SubagentFormat>> = {
  codex: { starters: CODEX_STARTERS, keyOf: (path, session) => session.agentSessionId ?? fileStem(path), links: codexLinks },
  'claude-code': { starters: STARTERS, keyOf: (path) => fileStem(path).replace(/^agent-/, ''), links: claudeLinks },
  kimi: { starters: STARTERS, keyOf: folderName, links: kimiLinks },
  // Cursor's transcripts carry no ids: the calls and the files are paired in order.
  cursor: { starters: STARTERS, keyOf: fileStem, links: noLinks },
};

export function hasSubagentFormat(agent: string): boolean {
  return Object.prototype.hasOwnProperty.call(FORMATS, agent);
}

interface ParsedSubagent {
  key: string;
  session: Session;
  start: number;
}

function startOf(session: Session): number {
  const at = Date.parse(session.startedAt);
  return Number.isFinite(at) ? at : 0;
}

// The sub-agent's name for the group: the call's description or type, else
// its key.
function nameFrom(call: SessionMessage | undefined, key: string): string {
  if (call?.toolInput !== undefined) {
    try {
      const input: unknown = JSON.parse(call.toolInput);
      if (isObject(input)) {
        const named = textOf(input.description) ?? textOf(input.subagent_type) ?? textOf(input.agent_type) ?? textOf(input.name);
        if (named !== undefined && named.trim().length > 0) return named.trim();
      }
    } catch {
      // An input cut to its limit is no JSON: the key names it.
    }
  }
  return key.length > 0 ? key : 'sub-agent';
}

// The parent's result with each sub-agent's messages after its own. A
// sub-agent file that yields no messages adds nothing; without a parent
// session there is nothing to join.
export function attachSubagents(
  agent: AgentId,
  parentText: string,
  result: ParseResult,
  subagents: readonly SubagentText[],
  parse: (text: string, path: string) => ParseResult,
): ParseResult {
  const format = FORMATS[agent];
  const parent = result.session;
  if (!format || !parent || subagents.length === 0) return result;
  const parsed: ParsedSubagent[] = [];
  let skippedLines = result.skippedLines;
  for (const sub of subagents) {
    if (typeof sub?.text !== 'string' || typeof sub.path !== 'string') continue;
    const own = parse(sub.text, sub.path);
    skippedLines += own.skippedLines;
    if (own.session && own.session.messages.length > 0) {
      parsed.push({ key: format.keyOf(sub.path, own.session), session: own.session, start: startOf(own.session) });
    }
  }
  if (parsed.length === 0) return { ...result, skippedLines };
  // Earliest first, so that pairing by order follows the calls' order.
  parsed.sort((a, b) => a.start - b.start);

  const links = format.links(parentText);
  const starters = parent.messages.filter(
    (message) => message.role === 'tool' && message.toolInput !== undefined && format.starters.has(message.toolName ?? ''),
  );
  const claimed = new Set<number>();
  const starterAt = (ordinal: number): number | undefined =>
    ordinal >= 0 && ordinal < starters.length && !claimed.has(ordinal) ? ordinal : undefined;
  const placed: { sub: ParsedSubagent; call?: SessionMessage }[] = [];
  const unplaced: ParsedSubagent[] = [];
  for (const sub of parsed) {
    const callId = links.callOfSubagent.get(sub.key);
    const ordinal = callId === undefined ? undefined : starterAt(links.callOrder.indexOf(callId));
    if (ordinal === undefined) {
      unplaced.push(sub);
      continue;
    }
    claimed.add(ordinal);
    placed.push({ sub, call: starters[ordinal] });
  }
  // Those the log does not name take the remaining calls in order, then the
  // last parent message before they began, else none (the view shows them last).
  for (const sub of unplaced) {
    let ordinal = 0;
    while (ordinal < starters.length && claimed.has(ordinal)) ordinal++;
    if (ordinal < starters.length) {
      claimed.add(ordinal);
      placed.push({ sub, call: starters[ordinal] });
      continue;
    }
    let before: SessionMessage | undefined;
    for (const message of parent.messages) {
      const at = message.timestamp === undefined ? NaN : Date.parse(message.timestamp);
      if (Number.isFinite(at) && sub.start > 0 && at <= sub.start) before = message;
    }
    placed.push({ sub, call: before });
  }

  const messages = parent.messages.slice();
  let updatedAt = parent.updatedAt;
  for (const { sub, call } of placed) {
    const name = nameFrom(call, sub.key);
    const prefix = `sub-${sub.key.length > 0 ? sub.key : messages.length}/`;
    for (const message of sub.session.messages) {
      messages.push({ ...message, id: prefix + message.id, parentCallId: call?.id, subagent: { id: sub.key, name } });
    }
    if (Date.parse(sub.session.updatedAt) > Date.parse(updatedAt)) updatedAt = sub.session.updatedAt;
  }
  return {
    ...result,
    skippedLines,
    session: { ...parent, messages, messageCount: messages.length, updatedAt },
  };
}
