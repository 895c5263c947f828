// The one table of agents. Every list of agents in the program follows its
// order; the core's own table (ids, labels in both languages, resume forms)
// is generated from this one at build time by scripts/gen-agent-registry.ts,
// so adding an agent is one row here plus its reader and parser.

import type { Language } from '../i18n';

export interface AgentEntry {
  readonly id: string;
  // The product's name and a short form for chips; the Chinese forms where
  // the product is known by another name there (else the same).
  readonly label: string;
  readonly short: string;
  readonly labelZh?: string;
  readonly shortZh?: string;
  readonly color: string;
  readonly iconColor?: string;
  readonly glyph: string;
  // Where its sessions are read, as the interface describes it.
  readonly sources: readonly string[];
  // The agent's own command that resumes a session given its id.
  readonly resume?: string;
  // Where the core finds and watches its logs on disk.
  readonly discovery?: AgentDiscovery;
  // The agent publishes no description of its logs: their shapes are known
  // only from files seen on users' machines, so they may drift.
  readonly formatInferred?: boolean;
}

// Paths are relative, "/"-separated and never leave their base folder.
export interface AgentDiscovery {
  // Folders below the home walked for ".jsonl" logs (links below them never
  // followed), each file kept when `files` admits its path.
  readonly roots?: readonly string[];
  // Further roots: every home entry beginning with `prefix` that holds
  // `folder` and names no backup (an agent's second profile).
  readonly variants?: readonly { readonly prefix: string; readonly folder: string }[];
  // Folders the agent's own listing in the core reads, below the home and
  // below the data home (XDG_DATA_HOME, else ~/.local/share); watched with
  // the roots.
  readonly folders?: readonly string[];
  readonly dataFolders?: readonly string[];
  // The deepest folder level below a root or folder at which the agent
  // writes logs (0: the folder's own files): "projects/<project>/<session>.jsonl"
  // is level 1, Codex's "sessions/<year>/<month>/<day>/" level 3 and one more
  // for its older copies. Deeper folders (sub-agents', tools') are polled,
  // not watched; without it every level is watched.
  readonly logDepth?: number;
  // What a log's path text must hold (`pathHas`), must not hold
  // (`pathLacks`), a folder it must (`inFolder`) or must not
  // (`notInFolder`) lie in, and the file's exact name.
  readonly files?: {
    readonly pathHas?: string;
    readonly pathLacks?: string;
    readonly inFolder?: string;
    readonly notInFolder?: string;
    readonly name?: string;
  };
}

export const AGENT_REGISTRY = [
  { id: 'claude-code', label: 'Claude Code', short: 'Claude', color: '#d97757', glyph: '✳', resume: 'claude --resume', sources: ['~/.claude/projects/**/*.jsonl'], discovery: { roots: ['.claude/projects'], logDepth: 1 } },
  { id: 'codex', label: 'Codex', short: 'Codex', color: '#7dd3fc', iconColor: '#0ea5e9', glyph: '◎', resume: 'codex resume', sources: ['~/.codex/sessions/**/rollout-*.jsonl'], discovery: { roots: ['.codex/sessions'], logDepth: 4, files: { pathHas: 'rollout-' } } },
  // Sub-agents' transcripts belong to their parent's conversation.
  { id: 'cursor', label: 'Cursor', short: 'Cursor', color: '#a78bfa', iconColor: '#7c3aed', glyph: '⌖', resume: 'cursor-agent --resume', sources: ['~/.cursor/projects/*/agent-transcripts/**/*.jsonl'], discovery: { roots: ['.cursor/projects'], logDepth: 3, files: { pathHas: 'agent-transcripts' } } },
  { id: 'antigravity', label: 'Antigravity', short: 'Antigravity', color: '#34d399', iconColor: '#059669', glyph: '✦', sources: ['~/.gemini/**/*.jsonl (best effort)'], discovery: { roots: ['.gemini'], logDepth: 5, files: { notInFolder: 'chats' } } },
  { id: 'workbuddy', label: 'WorkBuddy', short: 'WorkBuddy', color: '#f5c542', iconColor: 'var(--text)', glyph: 'W', sources: ['~/.workbuddy/projects/**/*.jsonl'], discovery: { roots: ['.workbuddy/projects'], variants: [{ prefix: '.workbuddy', folder: 'projects' }], logDepth: 1 } },
  { id: 'opencode', label: 'OpenCode', short: 'OpenCode', color: '#f472b6', iconColor: 'var(--text)', glyph: '◇', resume: 'opencode --session', sources: ['~/.local/share/opencode/opencode.db (read-only SQLite)', '~/.local/share/opencode/storage/session/*/*.json (older JSON storage)'] },
  { id: 'openclaw', label: 'OpenClaw', short: 'OpenClaw', color: '#e879f9', iconColor: '#c026d3', glyph: '✺', sources: ['~/.openclaw/agents/*/sessions/*.jsonl', '~/.openclaw-*/agents/*/sessions/*.jsonl'], discovery: { roots: ['.openclaw/agents'], variants: [{ prefix: '.openclaw', folder: 'agents' }], logDepth: 2, files: { pathHas: 'sessions' } } },
  { id: 'dsh', label: 'DeepSeek Harness', short: 'DSH', color: '#4d6bfe', glyph: 'D', sources: ['~/.dsh/sessions/**/session.v*.jsonl[.zstd]'], discovery: { folders: ['.dsh/sessions'], logDepth: 2 } },
  { id: 'codebuddy', label: 'CodeBuddy', short: 'CodeBuddy', color: '#22d3ee', iconColor: '#0891b2', glyph: 'C', sources: ['~/.codebuddy/projects/**/*.jsonl'], discovery: { roots: ['.codebuddy/projects'], variants: [{ prefix: '.codebuddy', folder: 'projects' }], logDepth: 1 } },
  // Kimi Code's main agent only, where the core's is_kimi_wire_log says.
  { id: 'kimi', label: 'Kimi Code', short: 'Kimi', color: '#10b981', glyph: 'K', resume: 'kimi --session', sources: ['~/.kimi-code/sessions/*/*/agents/main/wire.jsonl', '~/.kimi/sessions/*/*/wire.jsonl (with context.jsonl)'], discovery: { roots: ['.kimi-code/sessions', '.kimi/sessions'], logDepth: 4, files: { name: 'wire.jsonl' } } },
  { id: 'gemini', label: 'Gemini CLI', short: 'Gemini', color: '#4285f4', glyph: 'G', sources: ['~/.gemini/tmp/*/chats/session-*.json[l]'], discovery: { folders: ['.gemini/tmp'], logDepth: 2 } },
  { id: 'copilot', label: 'GitHub Copilot CLI', short: 'Copilot', color: '#a855f7', glyph: '⬡', resume: 'copilot --resume', sources: ['~/.copilot/session-store.db (read-only SQLite)'], discovery: { folders: ['.copilot/session-state'], logDepth: 1 } },
  { id: 'cline', label: 'Cline', short: 'Cline', color: '#94a3b8', iconColor: '#64748b', glyph: '≡', sources: ['~/.config/{Code,Code - Insiders,VSCodium,Cursor}/User/globalStorage/saoudrizwan.claude-dev/tasks/*/api_conversation_history.json', '~/.cline/data/sessions/*/*.messages.json'], discovery: { logDepth: 1 } },
  { id: 'roo-code', label: 'Roo Code', short: 'Roo', color: '#f97316', glyph: 'R', sources: ['~/.config/{Code,Code - Insiders,VSCodium,Cursor}/User/globalStorage/rooveterinaryinc.roo-cline/tasks/*/api_conversation_history.json'], discovery: { logDepth: 1 } },
  { id: 'pi', label: 'Pi', short: 'Pi', color: '#eab308', iconColor: '#ca8a04', glyph: 'π', sources: ['~/.pi/agent/sessions/*/*.jsonl'], discovery: { roots: ['.pi/agent/sessions'], logDepth: 1 } },
  { id: 'goose', label: 'Goose', short: 'Goose', color: '#a3a3a3', iconColor: 'var(--text)', glyph: 'ɢ', sources: ['~/.local/share/goose/sessions/sessions.db (read-only SQLite)', '~/.local/share/goose/sessions/*.jsonl'], discovery: { dataFolders: ['goose/sessions'], logDepth: 0 } },
  // Qwen Code keeps its chats, and their archive, in each project's "chats".
  { id: 'qwen', label: 'Qwen Code', short: 'Qwen', color: '#6366f1', glyph: 'Q', sources: ['~/.qwen/projects/*/chats/**/*.jsonl'], discovery: { roots: ['.qwen/projects'], logDepth: 3, files: { inFolder: 'chats' } } },
  { id: 'droid', label: 'Factory Droid', short: 'Droid', color: '#f43f5e', glyph: '⊡', sources: ['~/.factory/sessions/*/*.jsonl'], discovery: { roots: ['.factory/sessions'], logDepth: 1 } },
  { id: 'continue', label: 'Continue', short: 'Continue', color: '#84cc16', iconColor: '#65a30d', glyph: '▶', sources: ['~/.continue/sessions/*.json'], discovery: { logDepth: 1 } },
  { id: 'crush', label: 'Crush', short: 'Crush', color: '#ec4899', glyph: '≈', sources: ['<project>/.crush/crush.db (read-only SQLite, listed in ~/.local/share/crush/projects.json)'] },
  { id: 'hermes', label: 'Hermes Agent', short: 'Hermes', color: '#14b8a6', iconColor: '#0d9488', glyph: '»', sources: ['~/.hermes/state.db (read-only SQLite)', '~/.hermes/sessions/session_*.json'], discovery: { folders: ['.hermes/sessions'], logDepth: 0 } },
  { id: 'zed', label: 'Zed', short: 'Zed', color: '#60a5fa', iconColor: '#2563eb', glyph: '△', sources: ['~/.local/share/zed/threads/threads.db (read-only SQLite)'] },
  { id: 'aider', label: 'Aider', short: 'Aider', color: '#22c55e', iconColor: '#16a34a', glyph: '✎', sources: ['<project>/.aider.chat.history.md'] },
  { id: 'amp', label: 'Amp', short: 'Amp', color: '#ef4444', glyph: '◔', sources: ['~/.local/share/amp/threads/T-*.json'], discovery: { logDepth: 1 } },
  // The newer command-line agents. Forks of Claude Code and Pi keep their
  // parent's records in homes of their own; sub-agents' logs are not sessions.
  { id: 'openclaude', label: 'OpenClaude', short: 'OpenClaude', color: '#fb923c', iconColor: '#ea580c', glyph: '✴', resume: 'openclaude --resume', sources: ['~/.openclaude/projects/**/*.jsonl'], discovery: { roots: ['.openclaude/projects'], logDepth: 1, files: { notInFolder: 'subagents' } } },
  { id: 'qoder', label: 'Qoder CLI', short: 'Qoder', color: '#2dd4bf', iconColor: '#0d9488', glyph: 'ɋ', formatInferred: true, sources: ['~/.qoder/projects/*/*.jsonl', '~/.qoderwork/projects/*/*.jsonl', '~/.config/Qoder/SharedClientCache/cli/projects/*.jsonl'], discovery: { roots: ['.qoder/projects', '.qoderwork/projects', '.config/Qoder/SharedClientCache/cli/projects'], logDepth: 1, files: { notInFolder: 'subagents' } } },
  { id: 'ohmypi', label: 'Oh My Pi', short: 'OMP', color: '#facc15', iconColor: '#a16207', glyph: 'ϖ', sources: ['~/.omp/agent/sessions/*/*.jsonl'], discovery: { roots: ['.omp/agent/sessions'], logDepth: 1 } },
  { id: 'gptme', label: 'gptme', short: 'gptme', color: '#38bdf8', iconColor: '#0284c7', glyph: '⌘', sources: ['~/.local/share/gptme/logs/*/conversation.jsonl'], discovery: { roots: ['.local/share/gptme/logs'], logDepth: 1, files: { name: 'conversation.jsonl' } } },
  { id: 'vibe', label: 'Mistral Vibe', short: 'Vibe', color: '#ff7000', glyph: 'M', sources: ['~/.vibe/logs/session/session_*/messages.jsonl (with meta.json)'], discovery: { roots: ['.vibe/logs/session'], logDepth: 1, files: { name: 'messages.jsonl' } } },
  { id: 'grok', label: 'Grok', short: 'Grok', color: '#d4d4d8', iconColor: 'var(--text)', glyph: '𝕏', sources: ['~/.grok/sessions/*/*/chat_history.jsonl (with summary.json)'], discovery: { roots: ['.grok/sessions'], logDepth: 2, files: { name: 'chat_history.jsonl' } } },
  { id: 'iflow', label: 'iFlow CLI', short: 'iFlow', color: '#8b5cf6', glyph: 'ɪ', formatInferred: true, sources: ['~/.iflow/projects/*/session-*.jsonl'], discovery: { roots: ['.iflow/projects'], logDepth: 1, files: { pathHas: 'session-' } } },
  { id: 'kiro', label: 'Kiro CLI', short: 'Kiro', color: '#9046ff', glyph: 'ҡ', formatInferred: true, sources: ['~/.kiro/sessions/cli/*.jsonl (with <id>.json)'], discovery: { roots: ['.kiro/sessions/cli'], logDepth: 0 } },
  // One JSON document per session; CodeWhale is its later name.
  { id: 'deepseek-tui', label: 'DeepSeek TUI', short: 'DeepSeek TUI', color: '#536dfe', glyph: '◈', sources: ['~/.deepseek/sessions/*.json', '~/.codewhale/sessions/*.json'], discovery: { logDepth: 0 } },
  // The editors' chat stores and their extensions' agents.
  { id: 'vscode-copilot', label: 'VS Code Copilot Chat', short: 'Copilot Chat', color: '#38bdf8', iconColor: '#0284c7', glyph: '⧉', sources: ['~/.config/{Code,Code - Insiders,VSCodium}/User/workspaceStorage/*/chatSessions/*.json[l]', '~/.config/{Code,Code - Insiders,VSCodium}/User/globalStorage/emptyWindowChatSessions/*.json[l]'], discovery: { logDepth: 2 } },
  // Kilo's command-line agent and its editor extension share OpenCode's database schema.
  { id: 'kilo', label: 'Kilo Code', short: 'Kilo', color: '#facc15', iconColor: '#a16207', glyph: 'ᴋ', sources: ['~/.local/share/kilo/kilo.db (read-only SQLite)'] },
  // TRAE CLI writes Codex's rollouts; only observed files say so.
  { id: 'trae-cli', label: 'TRAE CLI', short: 'TRAE CLI', color: '#fb7185', iconColor: '#e11d48', glyph: 'T', sources: ['~/.trae/cli/sessions/**/rollout-*.jsonl', '~/.trae/cli/archived_sessions/rollout-*.jsonl'], discovery: { roots: ['.trae/cli/sessions', '.trae/cli/archived_sessions'], logDepth: 3, files: { pathHas: 'rollout-' } }, formatInferred: true },
] as const satisfies readonly AgentEntry[];

type RegisteredId = (typeof AGENT_REGISTRY)[number]['id'];

// Whether an agent id read from elsewhere (the core, a cached row) is this
// one: the id is typed, so a misspelt one does not compile.
export function isAgent(value: string, id: RegisteredId): boolean {
  return value === id;
}

// An agent's name and short name in the interface's language.
export function agentNames(entry: AgentEntry, lang: Language): { label: string; short: string } {
  if (lang === 'zh') return { label: entry.labelZh ?? entry.label, short: entry.shortZh ?? entry.short };
  return { label: entry.label, short: entry.short };
}
