// Which sessions their agent's CLI can resume, and by which id. The command
// itself is built and quoted by the shell (service "copy_resume_command"),
// which also puts it on the clipboard; the page only names the session and
// says what was copied.
import type { Translate } from '../i18n';
import type { SessionSummaryRow } from '../model/session';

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

// The agent's own id of the session, from where its log lives.
function agentSessionId(agent: string, path: string): string | null {
  const names = parts(path);
  const name = names.at(-1) ?? '';
  switch (agent) {
    case 'claude-code':
      // <project>/<session id>.jsonl
      return stem(name, '.jsonl') || null;
    case 'codex': {
      // rollout-<time>-<session uuid>.jsonl
      const match = /^rollout-.*?([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})\.jsonl$/.exec(name);
      return match ? match[1] : null;
    }
    case 'cursor': {
      // agent-transcripts/<chat id>.jsonl or agent-transcripts/<chat id>/<chat id>.jsonl
      const id = stem(name, '.jsonl');
      return UUID.test(id) ? id : null;
    }
    case 'kimi':
      // sessions/<work dir key>/<session id>/agents/main/wire.jsonl
      return names.length >= 4 && names.at(-3) === 'agents' ? (names.at(-4) ?? null) : null;
    case 'opencode':
      return path.startsWith('opencode://') ? path.slice('opencode://'.length) : null;
    case 'copilot':
      if (path.startsWith('copilot://')) return path.slice('copilot://'.length);
      // session-state/<id>/events.jsonl or session-state/<id>.jsonl
      if (name === 'events.jsonl') return names.at(-2) ?? null;
      return stem(name, '.jsonl') || null;
    default:
      return null;
  }
}

export function resumeTarget(summary: SessionSummaryRow): ResumeTarget | null {
  const id = agentSessionId(summary.agent, summary.filePath);
  if (id === null || !RESUMABLE_ID.test(id)) return null;
  return { agent: summary.agent, sessionId: id, cwd: typeof summary.cwd === 'string' ? summary.cwd : '' };
}
