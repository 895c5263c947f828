// gptme: one conversation.jsonl per conversation folder, {role, content,
// timestamp, hide?, pinned?, call_id?, metadata?}. Tool calls live inside the
// assistant's text (fenced blocks named after the tool, <tool-use> elements
// or "@tool(call_id): {json}" lines) and their results come back as the
// system messages that follow. The folder's config.toml names the
// conversation and its workspace.

import { MessageRun } from '../model/messageRun';
import { cleanUserText, forEachJsonObject, isBlank, isObject, textOf, trimWs, type JsonObject } from '../model/rules';
import type { ParseOptions, ParseResult } from '../model/session';
import { usageOf } from './usage';

// The tools whose fenced blocks are calls; any other info string is code.
const FENCED_TOOLS = new Set(['shell', 'ipython', 'save', 'append', 'patch', 'tmux', 'read', 'gh', 'browser', 'subagent', 'computer', 'morph']);
const FENCE = /^```([A-Za-z_][\w-]*)([^\n]*)\n([\s\S]*?)^```\s*$/gm;
const XML_CALL = /<tool-use>\s*<([A-Za-z_][\w-]*)([^>]*)>([\s\S]*?)<\/\1>\s*<\/tool-use>/g;
const NATIVE_CALL = /^@([A-Za-z_][\w-]*)\(([^)\n]*)\):[ \t]*(.*)$/gm;

interface Call {
  name: string;
  input: string;
  callId?: string;
}

// The calls of one reply, in the order they stand.
export function gptmeCalls(content: string): Call[] {
  const found: { at: number; call: Call }[] = [];
  // Most replies hold no call of any format: each scan only where its mark is.
  const fenced = content.includes('```');
  const xml = content.includes('<tool-use>');
  const native = content.includes('@');
  if (!fenced && !xml && !native) return [];
  for (const match of fenced ? content.matchAll(FENCE) : []) {
    if (!FENCED_TOOLS.has(match[1])) continue;
    const args = trimWs(match[2]);
    found.push({ at: match.index ?? 0, call: { name: match[1], input: args.length > 0 ? `${args}\n${match[3]}` : match[3] } });
  }
  for (const match of xml ? content.matchAll(XML_CALL) : []) {
    found.push({ at: match.index ?? 0, call: { name: match[1], input: trimWs(`${trimWs(match[2])}\n${match[3]}`) } });
  }
  for (const match of native ? content.matchAll(NATIVE_CALL) : []) {
    const callId = trimWs(match[2]);
    found.push({ at: match.index ?? 0, call: { name: match[1], input: match[3], callId: callId.length > 0 ? callId : undefined } });
  }
  if (found.length > 1) found.sort((a, b) => a.at - b.at);
  return found.map((entry) => entry.call);
}

function count(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0 ? value : undefined;
}

function gptmeUsage(metadata: unknown) {
  if (!isObject(metadata)) return undefined;
  const usage = isObject(metadata.usage) ? metadata.usage : {};
  const model = textOf(metadata.model);
  return usageOf({
    model: model !== undefined && !isBlank(model) ? trimWs(model) : undefined,
    inputTokens: count(usage.input_tokens),
    outputTokens: count(usage.output_tokens),
    cacheReadTokens: count(usage.cache_read_tokens),
    cacheWriteTokens: count(usage.cache_creation_tokens),
  });
}

// The [chat] table's name and workspace of config.toml: only plain quoted
// values are read; anything else in the file is passed over.
export function gptmeConfig(text: string | undefined): { name?: string; workspace?: string } {
  if (text === undefined) return {};
  const out: { name?: string; workspace?: string } = {};
  let inChat = false;
  for (const raw of text.split('\n')) {
    const line = trimWs(raw);
    if (line.startsWith('[')) {
      inChat = line === '[chat]';
      continue;
    }
    if (!inChat) continue;
    const match = /^(name|workspace)\s*=\s*(?:"((?:[^"\\]|\\.)*)"|'([^']*)')\s*(?:#.*)?$/.exec(line);
    if (!match) continue;
    let value = match[3] ?? match[2];
    if (match[2] !== undefined) {
      try {
        value = JSON.parse(`"${match[2]}"`) as string;
      } catch {
        continue;
      }
    }
    if (!isBlank(value)) out[match[1] as 'name' | 'workspace'] = trimWs(value);
  }
  return out;
}

// A result's words that say its call failed.
function failedResult(text: string): boolean {
  return /^(error|failed)\b/i.test(trimWs(text)) || /^Ran command: [\s\S]*?Return code: [1-9]/.test(text);
}

export function parseGptme(text: string, filePath: string, options: ParseOptions = {}): ParseResult {
  const run = new MessageRun('gptme', options?.media);
  const config = gptmeConfig(options?.sidecarText);
  if (config.workspace !== undefined) run.takeCwd(config.workspace);
  // Calls waiting for the system message that answers them.
  const pending: Call[] = [];
  let sawSystemPrompt = false;
  const skipped = forEachJsonObject(text, (record: JsonObject) => {
    const content = textOf(record.content) ?? '';
    const ts = run.range.note(record.timestamp);
    switch (record.role) {
      case 'user': {
        if (record.hide === true) return;
        pending.length = 0;
        const body = cleanUserText(content);
        if (body.length > 0) run.pushUser(body, ts);
        return;
      }
      case 'assistant': {
        const calls = gptmeCalls(content);
        // Native calls are their own lines, not words of the reply.
        const body = trimWs(calls.some((call) => call.callId !== undefined) || content.includes('@') ? content.replace(NATIVE_CALL, '') : content);
        if (body.length > 0) run.pushAssistant(body, ts);
        for (const call of calls) {
          run.pushTool(ts, call.name, call.input, '');
          pending.push(call);
        }
        run.noteUsage(gptmeUsage(record.metadata));
        return;
      }
      case 'system': {
        // The first system message is the system prompt; hidden ones are
        // context gptme added.
        if (!sawSystemPrompt && (record.pinned === true || run.count === 0)) {
          sawSystemPrompt = true;
          return;
        }
        if (record.hide === true || isBlank(content)) return;
        const callId = textOf(record.call_id);
        const at = callId !== undefined ? pending.findIndex((call) => call.callId === callId) : 0;
        const call = pending.length > 0 && at >= 0 ? pending.splice(at, 1)[0] : undefined;
        if (call === undefined) {
          run.pushNote(trimWs(content), ts);
          return;
        }
        run.pushTool(ts, call.name, '', content, undefined, undefined, failedResult(content) ? { failed: true } : undefined);
        return;
      }
    }
  });
  return run.result(filePath, skipped, { explicitTitle: config.name });
}
