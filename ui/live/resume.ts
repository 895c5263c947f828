// Which sessions their agent's CLI can resume, and by which id. The command
// itself is built and quoted by the shell (service "copy_resume_command"),
// which also puts it on the clipboard; the page only names the session and
// says what was copied.
import type { Translate } from '../i18n';
import { isAgentId, type AgentId, type SessionSummaryRow } from '../model/session';

export interface ResumeTarget {
  agent: string;
  sessionId: string;
  cwd: string;
}

// The shell's answer: the command it copied and, when the session's working
// directory was not put in it (a folder that could run something of its own
// when pasted into a terminal), why.
export interface ResumeCopy {
  command: string;
  cwdLeftOut?: string;
}

// The status line's words for each reason the shell gives.
const FOLDER_LEFT_OUT = {
  'control-character': 'resumeFolderControl',
  'line-separator': 'resumeFolderLineSeparator',
  'bidi-control': 'resumeFolderBidi',
  'invalid-utf8': 'resumeFolderInvalidUtf8',
  'not-absolute': 'resumeFolderRelative',
} as const;

export function resumeCopiedText(copy: ResumeCopy, t: Translate): string {
  const reason = copy.cwdLeftOut;
  if (reason === undefined) return t('resumeCopied', { command: copy.command });
  const key = Object.prototype.hasOwnProperty.call(FOLDER_LEFT_OUT, reason)
    ? FOLDER_LEFT_OUT[reason as keyof typeof FOLDER_LEFT_OUT]
    : 'resumeFolderUnsafe';
  return t('resumeCopiedWithoutFolder', { command: copy.command, reason: t(key) });
}

// The ids the shell accepts: no option-like leading "-", nothing a shell reads.
const RESUMABLE_ID = /^[A-Za-z0-9][A-Za-z0-9._-]{0,199}$/;
const UUID = /[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}/;

function parts(path: string): string[] {
  return path.split('/').filter((part) => part !== '');
}

function stem(name: string, extension: string): string {
  return name.endsWith(extension) ? name.slice(0, -extension.length) : '';
}

// The agent's own id of the session, from where its log lives, for each
// agent whose CLI resumes a session by id (the registry's `resume` form).
export const SESSION_ID_FROM_PATH: Readonly<Partial<Record<AgentId, (path: string) => string | null>>> = {
  // <project>/<session id>.jsonl
  'claude-code': (path) => stem(lastPart(path), '.jsonl') || null,
  // OpenClaude keeps Claude Code's layout under its own home.
  openclaude: (path) => stem(lastPart(path), '.jsonl') || null,
  codex: (path) => {
    // rollout-<time>-<session uuid>.jsonl
    const match = /^rollout-.*?([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})\.jsonl$/.exec(lastPart(path));
    return match ? match[1] : null;
  },
  cursor: (path) => {
    // agent-transcripts/<chat id>.jsonl or agent-transcripts/<chat id>/<chat id>.jsonl
    const id = stem(lastPart(path), '.jsonl');
    return UUID.test(id) ? id : null;
  },
  kimi: (path) => {
    // sessions/<work dir key>/<session id>/agents/main/wire.jsonl
    const names = parts(path);
    return names.length >= 4 && names.at(-3) === 'agents' ? (names.at(-4) ?? null) : null;
  },
  opencode: (path) => (path.startsWith('opencode://') ? path.slice('opencode://'.length) : null),
  copilot: (path) => {
    if (path.startsWith('copilot://')) return path.slice('copilot://'.length);
    // session-state/<id>/events.jsonl or session-state/<id>.jsonl
    const names = parts(path);
    const name = names.at(-1) ?? '';
    if (name === 'events.jsonl') return names.at(-2) ?? null;
    return stem(name, '.jsonl') || null;
  },
};

function lastPart(path: string): string {
  return parts(path).at(-1) ?? '';
}

export function resumeTarget(summary: SessionSummaryRow): ResumeTarget | null {
  const fromPath = isAgentId(summary.agent) ? SESSION_ID_FROM_PATH[summary.agent] : undefined;
  const id = fromPath ? fromPath(summary.filePath) : null;
  if (id === null || !RESUMABLE_ID.test(id)) return null;
  return { agent: summary.agent, sessionId: id, cwd: typeof summary.cwd === 'string' ? summary.cwd : '' };
}
