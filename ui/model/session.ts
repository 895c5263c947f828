// The page's model of one parsed log source, the agent registry and the
// contract every parser (and the parser pool) answers with.

export const AGENT_IDS = [
  'claude-code',
  'codex',
  'cursor',
  'antigravity',
  'workbuddy',
  'opencode',
  'openclaw',
  'dsh',
  'codebuddy',
  'kimi',
  'gemini',
  'copilot',
  'cline',
  'roo-code',
  'pi',
  'goose',
  'qwen',
  'droid',
  'continue',
  'crush',
  'hermes',
  'zed',
  'aider',
  'amp',
] as const;

export type AgentId = (typeof AGENT_IDS)[number];

export interface AgentInfo {
  id: AgentId;
  label: string;
  short: string;
  color: string;
  iconColor?: string;
  glyph: string;
  sources: string[];
}

// Every list of agents in the interface follows this order.
export const AGENTS: readonly AgentInfo[] = [
  { id: 'claude-code', label: 'Claude Code', short: 'Claude', color: '#d97757', glyph: '✳', sources: ['~/.claude/projects/**/*.jsonl'] },
  { id: 'codex', label: 'Codex', short: 'Codex', color: '#7dd3fc', iconColor: '#0ea5e9', glyph: '◎', sources: ['~/.codex/sessions/**/rollout-*.jsonl'] },
  { id: 'cursor', label: 'Cursor', short: 'Cursor', color: '#a78bfa', iconColor: '#7c3aed', glyph: '⌖', sources: ['~/.cursor/projects/*/agent-transcripts/**/*.jsonl'] },
  { id: 'antigravity', label: 'Antigravity', short: 'Antigravity', color: '#34d399', iconColor: '#059669', glyph: '✦', sources: ['~/.gemini/**/*.jsonl (best effort)'] },
  { id: 'workbuddy', label: 'WorkBuddy', short: 'WorkBuddy', color: '#f5c542', iconColor: 'var(--text)', glyph: 'W', sources: ['~/.workbuddy/projects/**/*.jsonl'] },
  { id: 'opencode', label: 'OpenCode', short: 'OpenCode', color: '#f472b6', iconColor: 'var(--text)', glyph: '◇', sources: ['~/.local/share/opencode/opencode.db (read-only SQLite)'] },
  { id: 'openclaw', label: 'OpenClaw', short: 'OpenClaw', color: '#e879f9', iconColor: '#c026d3', glyph: '✺', sources: ['~/.openclaw/agents/*/sessions/*.jsonl', '~/.openclaw-*/agents/*/sessions/*.jsonl'] },
  { id: 'dsh', label: 'DeepSeek Harness', short: 'DSH', color: '#4d6bfe', glyph: 'D', sources: ['~/.dsh/sessions/**/session.v*.jsonl[.zstd]'] },
  { id: 'codebuddy', label: 'CodeBuddy', short: 'CodeBuddy', color: '#22d3ee', iconColor: '#0891b2', glyph: 'C', sources: ['~/.codebuddy/projects/**/*.jsonl'] },
  { id: 'kimi', label: 'Kimi Code', short: 'Kimi', color: '#10b981', glyph: 'K', sources: ['~/.kimi-code/sessions/*/*/agents/main/wire.jsonl'] },
  { id: 'gemini', label: 'Gemini CLI', short: 'Gemini', color: '#4285f4', glyph: 'G', sources: ['~/.gemini/tmp/*/chats/session-*.json[l]'] },
  { id: 'copilot', label: 'GitHub Copilot CLI', short: 'Copilot', color: '#a855f7', glyph: '⬡', sources: ['~/.copilot/session-store.db (read-only SQLite)'] },
  { id: 'cline', label: 'Cline', short: 'Cline', color: '#94a3b8', iconColor: '#64748b', glyph: '≡', sources: ['~/.config/{Code,Code - Insiders,VSCodium,Cursor}/User/globalStorage/saoudrizwan.claude-dev/tasks/*/api_conversation_history.json', '~/.cline/data/sessions/*/*.messages.json'] },
  { id: 'roo-code', label: 'Roo Code', short: 'Roo', color: '#f97316', glyph: 'R', sources: ['~/.config/{Code,Code - Insiders,VSCodium,Cursor}/User/globalStorage/rooveterinaryinc.roo-cline/tasks/*/api_conversation_history.json'] },
  { id: 'pi', label: 'Pi', short: 'Pi', color: '#eab308', iconColor: '#ca8a04', glyph: 'π', sources: ['~/.pi/agent/sessions/*/*.jsonl'] },
  { id: 'goose', label: 'Goose', short: 'Goose', color: '#a3a3a3', iconColor: 'var(--text)', glyph: 'ɢ', sources: ['~/.local/share/goose/sessions/sessions.db (read-only SQLite)', '~/.local/share/goose/sessions/*.jsonl'] },
  { id: 'qwen', label: 'Qwen Code', short: 'Qwen', color: '#6366f1', glyph: 'Q', sources: ['~/.qwen/projects/*/chats/**/*.jsonl'] },
  { id: 'droid', label: 'Factory Droid', short: 'Droid', color: '#f43f5e', glyph: '⊡', sources: ['~/.factory/sessions/*/*.jsonl'] },
  { id: 'continue', label: 'Continue', short: 'Continue', color: '#84cc16', iconColor: '#65a30d', glyph: '▶', sources: ['~/.continue/sessions/*.json'] },
  { id: 'crush', label: 'Crush', short: 'Crush', color: '#ec4899', glyph: '≈', sources: ['<project>/.crush/crush.db (read-only SQLite, listed in ~/.local/share/crush/projects.json)'] },
  { id: 'hermes', label: 'Hermes Agent', short: 'Hermes', color: '#14b8a6', iconColor: '#0d9488', glyph: '»', sources: ['~/.hermes/state.db (read-only SQLite)', '~/.hermes/sessions/session_*.json'] },
  { id: 'zed', label: 'Zed', short: 'Zed', color: '#60a5fa', iconColor: '#2563eb', glyph: '△', sources: ['~/.local/share/zed/threads/threads.db (read-only SQLite)'] },
  { id: 'aider', label: 'Aider', short: 'Aider', color: '#22c55e', iconColor: '#16a34a', glyph: '✎', sources: ['<project>/.aider.chat.history.md'] },
  { id: 'amp', label: 'Amp', short: 'Amp', color: '#ef4444', glyph: '◔', sources: ['~/.local/share/amp/threads/T-*.json'] },
];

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
  costUsd?: number;
}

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
  codeBlocks: CodeBlock[];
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
}

// Raising it makes every cached source stale, so the next scan re-parses all.
export const PARSER_VERSION = 5;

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
};

export const UNKNOWN_PROJECT = 'Unknown project';
export const EPOCH_TIMESTAMP = '1970-01-01T00:00:00.000Z';

export const TOOL_INPUT_LIMIT = 2000;
export const TOOL_OUTPUT_LIMIT = 20000;
export const THINKING_LIMIT = 20000;
export const TITLE_LIMIT = 80;
export const TITLE_CUT = 77;

export function emptyParseResult(): ParseResult {
  return { session: null, warnings: [], skippedLines: 0 };
}
