// Small sessions for the export tests.
import type { Session, SessionMessage, SessionSummaryRow } from '../model/session';

export function message(fields: Partial<SessionMessage> & Pick<SessionMessage, 'role'>): SessionMessage {
  return { id: 'm', text: '', codeBlocks: [], ...fields };
}

export function session(fields: Partial<Session> = {}): Session {
  const messages = fields.messages ?? [message({ role: 'user', text: 'Hello' })];
  return {
    id: 'codex:/h/r.jsonl',
    agent: 'codex',
    title: 'Fix the build (tests)',
    project: 'app',
    cwd: '',
    startedAt: '2025-03-04T10:00:00.000Z',
    updatedAt: '2025-03-04T11:00:00.000Z',
    messageCount: messages.length,
    userMessageCount: messages.filter((m) => m.role === 'user').length,
    filePath: '/h/r.jsonl',
    ...fields,
    messages,
  };
}

export function summaryOf(s: Session): SessionSummaryRow {
  const { messages, ...rest } = s;
  return { ...rest, sourceKey: s.filePath, codeBlockCount: 0, sourceStamp: 'f:1', parserVersion: 2, messageCount: messages.length };
}
