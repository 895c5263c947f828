// The Markdown documents of an export: one per session and the index of an
// export of all sessions. Both are fixed byte for byte; texts from the
// session go in as they are, except link texts in the index.
import { cutUnits } from '../model/rules';
import { agentInfo, isAgentId, type Session, type SessionMessage, type SessionSummaryRow } from '../model/session';
import { exportFileName } from './fileNames';
import { forEachInConversation } from '../model/subagentGroups';

export interface ExportOptions {
  includeToolCalls: boolean;
  // The context the agent injected (environment, instructions, caveats) is
  // no part of the conversation and is left out unless asked for.
  includeInjectedContext?: boolean;
}

const FENCE = '```';

function agentLabel(agent: string): string {
  return isAgentId(agent) ? agentInfo(agent).label : agent;
}

function imageLines(message: SessionMessage): string[] {
  const images = message.images ?? [];
  if (images.length === 0) return [];
  return [...images.map(() => '> Image'), ''];
}

function jsonBlock(input: string): string[] {
  return [`${FENCE}json`, input, FENCE, ''];
}

function messageLines(message: SessionMessage, options: ExportOptions): string[] {
  const lines: string[] = [];
  if (message.role === 'tool') {
    if (!options.includeToolCalls) return lines;
    lines.push('', `### 🔧 Tool: ${message.toolName ?? 'tool'}`, '');
    if (message.toolInput) lines.push(...jsonBlock(message.toolInput));
    if (message.text) lines.push(message.text, '');
    lines.push(...imageLines(message));
    return lines;
  }
  if (message.role === 'system') {
    if (message.kind === 'injected-context' && !options.includeInjectedContext) return lines;
    lines.push('', `> ${message.text}`, '', ...imageLines(message));
    return lines;
  }
  lines.push('', message.role === 'user' ? '## 👤 You' : '## 🤖 Assistant', '');
  if (message.text) lines.push(message.text, '');
  lines.push(...imageLines(message));
  if (message.toolName) {
    lines.push('', `> Tool call: \`${message.toolName}\``, '');
    if (options.includeToolCalls && message.toolInput) lines.push(...jsonBlock(message.toolInput));
  }
  return lines;
}

// Thinking is never exported.
export function renderSessionMarkdown(session: Session, options: ExportOptions = { includeToolCalls: false }): string {
  const lines = [`# ${session.title}`, '', `- **Agent:** ${agentLabel(session.agent)}`, `- **Project:** ${session.project}`];
  if (session.cwd) lines.push(`- **Working directory:** \`${session.cwd}\``);
  lines.push(
    `- **Started:** ${session.startedAt}`,
    `- **Updated:** ${session.updatedAt}`,
    `- **Messages:** ${session.messageCount}`,
    `- **Source file:** \`${session.filePath}\` (read-only — exported by Threadkeep, never modified)`,
    '',
    '---',
  );
  // Each sub-agent's conversation under a heading of its own, where its call was.
  forEachInConversation(session.messages, (item) => {
    if ('message' in item) {
      lines.push(...messageLines(item.message, options));
      return;
    }
    lines.push('', `## 🧩 Sub-agent: ${item.group.name}`, '');
    for (const message of item.group.messages) lines.push(...messageLines(message, options));
    lines.push('', `_End of sub-agent: ${item.group.name}_`, '');
  });
  lines.push('', '---', '', '_Exported with Threadkeep — local, open source, no cloud._', '');
  return lines.join('\n');
}

export function escapeLinkText(text: string): string {
  return text.replace(/[\\[\]]/g, '\\$&');
}

// Sessions come newest first and keep that order inside their project group;
// the groups are ordered by project name in code-unit order.
export function renderExportIndex(sessions: readonly SessionSummaryRow[], fileNames: readonly string[]): string {
  const groups = new Map<string, string[]>();
  sessions.forEach((session, position) => {
    const fileName = fileNames[position] ?? exportFileName(session);
    const entry =
      `- [${escapeLinkText(session.title)}](${fileName}) — ${agentLabel(session.agent)}, ` +
      `${cutUnits(session.updatedAt, 10)}, ${session.messageCount} messages`;
    const group = groups.get(session.project);
    if (group) group.push(entry);
    else groups.set(session.project, [entry]);
  });
  const lines = ['# Threadkeep — Index', '', `Exported ${sessions.length} session(s).`, ''];
  const projects = [...groups.keys()].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  for (const project of projects) lines.push(`## ${project}`, '', ...groups.get(project)!, '');
  return lines.join('\n');
}
