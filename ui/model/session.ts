// The page's model of one parsed log source, the agent registry and the
// contract every parser (and the parser pool) answers with.

import { AGENT_REGISTRY, type AgentEntry } from './agents';

export type AgentId = (typeof AGENT_REGISTRY)[number]['id'];

export const AGENT_IDS: readonly AgentId[] = AGENT_REGISTRY.map((entry) => entry.id);

export interface AgentInfo extends AgentEntry {
  id: AgentId;
}

// Every list of agents in the interface follows this order.
export const AGENTS: readonly AgentInfo[] = AGENT_REGISTRY;

const AGENT_BY_ID: ReadonlyMap<string, AgentInfo> = new Map(AGENTS.map((info) => [info.id, info]));

export function isAgentId(value: unknown): value is AgentId {
  return typeof value === 'string' && AGENT_BY_ID.has(value);
}

export function agentInfo(id: AgentId): AgentInfo {
  return AGENT_BY_ID.get(id)!;
}

export type MessageRole = 'user' | 'assistant' | 'tool' | 'system';

export type ImageStatus = 'embedded' | 'remote' | 'local' | 'unsupported' | 'too-large' | 'limit';

export type ImageMime = 'image/png' | 'image/jpeg' | 'image/gif' | 'image/webp';

export interface MessageImage {
  id: string;
  status: ImageStatus;
  alt?: string;
  mime?: ImageMime;
  dataUrl?: string;
  byteLength?: number;
}

export interface CodeBlock {
  lang: string;
  code: string;
}

// Token usage as the log states it. Every member is optional: absent means the
// log did not say, never zero. `costUsd` only where the log itself states a cost.
export interface MessageUsage {
  model?: string;
  inputTokens?: number;
  outputTokens?: number;
  cacheReadTokens?: number;
  cacheWriteTokens?: number;
  reasoningTokens?: number;
  // The part of cacheWriteTokens kept for an hour, where the log tells them apart.
  cacheWrite1hTokens?: number;
  costUsd?: number;
  // The API response and request the figures belong to, where the log names
  // them: a response logged again in another session counts once.
  responseId?: string;
  requestId?: string;
}

// What kind of note a system message is, when it is more than a note:
// 'injected-context' is text the agent added around the conversation
// (environment blocks, instructions, the local-command caveat), which a
// reader of the conversation alone does not need.
export type MessageKind = 'injected-context';

export interface SessionMessage {
  id: string;
  role: MessageRole;
  text: string;
  timestamp?: string;
  usage?: MessageUsage;
  toolName?: string;
  toolInput?: string;
  thinking?: string;
  images?: MessageImage[];
  // A tool message whose call failed, with the exit code when the log gives one.
  failed?: boolean;
  exitCode?: number;
  kind?: MessageKind;
  codeBlocks: CodeBlock[];
  // A sub-agent's message: the id of the parent's message of the call that
  // started the sub-agent (absent when the parent's log names none), and
  // which sub-agent it was.
  parentCallId?: string;
  subagent?: SubagentMark;
}

export interface SubagentMark {
  id: string;
  name: string;
}

// A sub-agent's log read with its parent's: where it was read, and its text.
export interface SubagentText {
  path: string;
  text: string;
}

export interface Session {
  id: string;
  agent: AgentId;
  title: string;
  project: string;
  cwd: string;
  startedAt: string;
  updatedAt: string;
  messageCount: number;
  userMessageCount: number;
  filePath: string;
  messages: SessionMessage[];
  // The agent's own id for the session, where its format names one: a moved
  // file is matched by it, and other sessions name their parent by it.
  agentSessionId?: string;
  // The agent's id of the session that started this one as a sub-agent.
  parentAgentSessionId?: string;
}

export interface ParseWarning {
  filePath: string;
  line: number;
  reason: string;
}

export interface ParseResult {
  session: Session | null;
  warnings: ParseWarning[];
  skippedLines: number;
}

export type MediaMode = 'none' | 'embedded';

export interface ParseOptions {
  media?: MediaMode;
  // When the source's file was last modified, as a normalised timestamp
  // (the pipeline knows it from the file's change stamp). Dates a session
  // whose records carry no timestamp at all, which would otherwise sit in
  // 1970; absent for database sessions.
  sourceModifiedAt?: string;
  // The text of the small file some agents keep beside a session's log
  // (Kimi Code's state.json, Gemini CLI's .project_root), read by the
  // pipeline from the reading rules' locations; absent when there is none.
  sidecarText?: string;
  // The conversation a second file beside the log holds when the log has
  // only its turns' marks (Kimi Code's older context.jsonl), read the same way.
  contextText?: string;
  // The logs of the session's sub-agents, read with it; their messages join
  // the parent's.
  subagentTexts?: readonly SubagentText[];
}

// Same shape as the cache's summary rows, so cached and freshly parsed
// sessions sit in one list.
export interface SessionSummaryRow {
  sourceKey: string;
  id: string;
  agent: string;
  title: string;
  project: string;
  cwd: string;
  startedAt: string;
  updatedAt: string;
  messageCount: number;
  userMessageCount: number;
  codeBlockCount: number;
  filePath: string;
  sourceStamp: string;
  parserVersion: number;
  // When the scan found the source gone (ISO 8601): the session lives on in
  // its kept copy.
  removedAt?: string;
}

// Raising it makes every cached source stale, so the next scan re-parses all.
export const PARSER_VERSION = 9;

export const DEFAULT_TITLES: Readonly<Record<AgentId, string>> = {
  'claude-code': 'Claude Code session',
  codex: 'Codex session',
  cursor: 'Cursor session',
  openclaw: 'OpenClaw session',
  antigravity: 'Antigravity session',
  workbuddy: 'WorkBuddy session',
  codebuddy: 'CodeBuddy session',
  dsh: 'DeepSeek Harness session',
  kimi: 'Kimi Code session',
  gemini: 'Gemini CLI session',
  opencode: 'OpenCode session',
  copilot: 'Copilot CLI session',
  cline: 'Cline task',
  'roo-code': 'Roo Code task',
  pi: 'Pi session',
  goose: 'Goose session',
  qwen: 'Qwen Code session',
  droid: 'Droid session',
  continue: 'Continue session',
  crush: 'Crush session',
  hermes: 'Hermes Agent session',
  zed: 'Zed thread',
  aider: 'Aider chat',
  amp: 'Amp thread',
  openclaude: 'OpenClaude session',
  qoder: 'Qoder CLI session',
  ohmypi: 'Oh My Pi session',
  gptme: 'gptme conversation',
  vibe: 'Mistral Vibe session',
  grok: 'Grok session',
  iflow: 'iFlow CLI session',
  kiro: 'Kiro CLI session',
  'deepseek-tui': 'DeepSeek TUI session',
  'vscode-copilot': 'Copilot Chat session',
  'trae-cli': 'TRAE CLI session',
  kilo: 'Kilo session',
};

export const UNKNOWN_PROJECT = 'Unknown project';
export const EPOCH_TIMESTAMP = '1970-01-01T00:00:00.000Z';

export const TOOL_INPUT_LIMIT = 2000;
export const TOOL_OUTPUT_LIMIT = 20000;
export const THINKING_LIMIT = 20000;
export const TITLE_LIMIT = 80;
// Agents' session ids are short; a longer one is cut rather than stored whole.
export const AGENT_SESSION_ID_LIMIT = 200;
export const TITLE_CUT = 77;

export function emptyParseResult(): ParseResult {
  return { session: null, warnings: [], skippedLines: 0 };
}
