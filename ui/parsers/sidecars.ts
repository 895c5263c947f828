// Some agents keep what a session is called and where it ran in a small file
// beside its log: Kimi Code's state.json (title, working directory), Gemini
// CLI's .project_root (the project's folder), Roo Code's history_item.json and
// the manifest of a session in Cline's newer store (title, folder, start). Parsers read only the text they
// are given, so the pipeline reads that file through the same read command
// and location rules as the log, and hands its text over with the options.

import { isAgent } from '../model/agents';
import type { AgentId, ParseOptions, ParseResult } from '../model/session';

export interface SidecarTask {
  agent: AgentId;
  text: string;
  filePath: string;
  options?: ParseOptions;
}

export type ReadSource = (path: string) => Promise<string>;

function parentOf(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash <= 0 ? '' : path.slice(0, slash);
}

const KIMI_MAIN_AGENT_LOG = '/agents/main/wire.jsonl';

// Where the file beside a source lives; undefined for agents that keep none.
export function sidecarPath(agent: string, filePath: string): string | undefined {
  if (isAgent(agent, 'kimi')) {
    // The newer layout keeps it in the session folder above agents/main; the
    // older one beside the wire log.
    if (filePath.endsWith(KIMI_MAIN_AGENT_LOG)) {
      const session = filePath.slice(0, filePath.length - KIMI_MAIN_AGENT_LOG.length);
      return session.length > 0 ? `${session}/state.json` : undefined;
    }
    if (filePath.endsWith('/wire.jsonl')) return `${parentOf(filePath)}/state.json`;
    return undefined;
  }
  if (isAgent(agent, 'gemini')) {
    const chats = parentOf(filePath);
    if (!chats.endsWith('/chats')) return undefined;
    const project = parentOf(chats);
    return project.length > 0 ? `${project}/.project_root` : undefined;
  }
  if (isAgent(agent, 'roo-code') && filePath.endsWith('/api_conversation_history.json')) {
    return `${parentOf(filePath)}/history_item.json`;
  }
  // gptme's config.toml, Mistral Vibe's meta.json and Grok's summary.json
  // sit in the session's folder; Kiro CLI's <id>.json beside <id>.jsonl.
  if (isAgent(agent, 'gptme') && filePath.endsWith('/conversation.jsonl')) return `${parentOf(filePath)}/config.toml`;
  if (isAgent(agent, 'vibe') && filePath.endsWith('/messages.jsonl')) return `${parentOf(filePath)}/meta.json`;
  if (isAgent(agent, 'grok') && filePath.endsWith('/chat_history.jsonl')) return `${parentOf(filePath)}/summary.json`;
  if (isAgent(agent, 'kiro') && filePath.endsWith('.jsonl')) return `${filePath.slice(0, -'.jsonl'.length)}.json`;
  // VS Code: workspaceStorage/<hash>/chatSessions/<id>.json[l] beside
  // workspaceStorage/<hash>/workspace.json.
  if (isAgent(agent, 'vscode-copilot')) {
    const chats = parentOf(filePath);
    return chats.endsWith('/chatSessions') ? `${parentOf(chats)}/workspace.json` : undefined;
  }
  if (isAgent(agent, 'cline') && filePath.endsWith('.messages.json')) {
    return `${filePath.slice(0, filePath.length - '.messages.json'.length)}.json`;
  }
  return undefined;
}

// Where the conversation lives when the log holds only its turns' marks:
// Kimi Code's older sessions keep it in context.jsonl beside the wire log.
export function contextPath(agent: string, filePath: string): string | undefined {
  if (!isAgent(agent, 'kimi') || filePath.endsWith(KIMI_MAIN_AGENT_LOG) || !filePath.endsWith('/wire.jsonl')) return undefined;
  return `${parentOf(filePath)}/context.jsonl`;
}

// The text of a file beside a source; a file that is missing or unreadable
// is simply absent.
async function readBeside(read: ReadSource, path: string | undefined): Promise<string | undefined> {
  if (path === undefined) return undefined;
  try {
    const text = await read(path);
    return typeof text === 'string' ? text : undefined;
  } catch {
    // No such file, or not one the reading rules admit.
    return undefined;
  }
}

// Wraps a parse so that a task whose agent keeps files beside its log
// carries their texts.
export function withSidecars(
  read: ReadSource,
  parse: (task: SidecarTask) => Promise<ParseResult>,
): (task: SidecarTask) => Promise<ParseResult> {
  return async (task) => {
    let options = task.options;
    if (options?.sidecarText === undefined) {
      const sidecarText = await readBeside(read, sidecarPath(task.agent, task.filePath));
      if (sidecarText !== undefined) options = { ...options, sidecarText };
    }
    if (options?.contextText === undefined) {
      const contextText = await readBeside(read, contextPath(task.agent, task.filePath));
      if (contextText !== undefined) options = { ...options, contextText };
    }
    return options === task.options ? parse(task) : parse({ ...task, options });
  };
}
