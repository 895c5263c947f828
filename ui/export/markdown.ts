// The Markdown documents of an export: one per session and the index of an
// export of all sessions. Both are fixed byte for byte; texts from the
// session go in as they are, except link texts in the index and the front
// matter's quoted values.
import { cutUnits } from '../model/rules';
import { agentInfo, isAgentId, type Session, type SessionMessage, type SessionSummaryRow } from '../model/session';
import { exportFileName } from './fileNames';
import { forEachInConversation } from '../model/subagentGroups';
import { exportableImage, missingImageNote } from './images';
import { outgoingText } from './text';
import { sessionUsage } from './usage';

export interface ExportOptions {
  includeToolCalls: boolean;
  // The context the agent injected (environment, instructions, caveats) is
  // no part of the conversation and is left out unless asked for.
  includeInjectedContext?: boolean;
  // Images go into the Markdown as data URLs instead of files beside it.
  inlineImages?: boolean;
}

// A file written beside a session's document: an image, as base64.
export interface ImageFile {
  filename: string;
  base64: string;
}

export interface MarkdownExport {
  content: string;
  images: ImageFile[];
}

const FENCE = '```';

function agentLabel(agent: string): string {
  return isAgentId(agent) ? agentInfo(agent).label : agent;
}

// A fence longer than any run of backticks inside, so a log's text cannot
// close the block early.
function fenced(lang: string, text: string): string[] {
  const longest = Math.max(0, ...[...text.matchAll(/`+/g)].map((m) => m[0].length));
  const fence = longest >= FENCE.length ? '`'.repeat(longest + 1) : FENCE;
  return [`${fence}${lang}`, text, fence, ''];
}

const escapeAltText = (text: string) => text.replace(/[\\[\]\n\r]/g, (c) => (c === '\n' || c === '\r' ? ' ' : `\\${c}`));

// Writes a session's lines, collecting the images that go beside it.
class MarkdownWriter {
  readonly lines: string[] = [];
  readonly images: ImageFile[] = [];

  constructor(
    private readonly options: ExportOptions,
    private readonly imageStem: string,
  ) {}

  private imageLines(message: SessionMessage): string[] {
    const lines = (message.images ?? []).map((image) => {
      const kept = exportableImage(image);
      if (!kept) return `> ${missingImageNote(image)}`;
      const alt = escapeAltText(image.alt ?? 'Image');
      if (this.options.inlineImages) return `![${alt}](${kept.dataUrl})`;
      const filename = `${this.imageStem}-image-${this.images.length + 1}.${kept.extension}`;
      this.images.push({ filename, base64: kept.base64 });
      return `![${alt}](<${filename}>)`;
    });
    return lines.length > 0 ? [...lines, ''] : [];
  }

  add(message: SessionMessage): void {
    const { options } = this;
    const text = outgoingText(message, 'text');
    const toolInput = outgoingText(message, 'toolInput');
    if (message.role === 'tool') {
      if (!options.includeToolCalls) return;
      this.lines.push('', `### 🔧 Tool: ${message.toolName ?? 'tool'}`, '');
      if (toolInput) this.lines.push(...fenced('json', toolInput));
      if (text) this.lines.push(text, '');
      this.lines.push(...this.imageLines(message));
      return;
    }
    if (message.role === 'system') {
      if (message.kind === 'injected-context' && !options.includeInjectedContext) return;
      const images = this.imageLines(message);
      if (!text && images.length === 0) return;
      this.lines.push('');
      if (text) this.lines.push(`> ${text}`, '');
      this.lines.push(...images);
      return;
    }
    const images = this.imageLines(message);
    const callShown = message.toolName !== undefined && (options.includeToolCalls || text !== '' || images.length > 0);
    // A turn that only called a tool gets no heading of its own: just the call.
    if (text || images.length > 0) {
      this.lines.push('', message.role === 'user' ? '## 👤 You' : '## 🤖 Assistant', '');
      if (text) this.lines.push(text, '');
      this.lines.push(...images);
    }
    if (callShown) {
      this.lines.push('', `> Tool call: \`${message.toolName}\``, '');
      if (options.includeToolCalls && toolInput) this.lines.push(...fenced('json', toolInput));
    }
  }
}

// YAML's double-quoted scalars take JSON's string escapes.
const yamlText = (text: string) => JSON.stringify(text);

function frontMatter(session: Session): string[] {
  const usage = sessionUsage(session);
  const lines = [
    '---',
    `title: ${yamlText(session.title)}`,
    `agent: ${yamlText(agentLabel(session.agent))}`,
    `project: ${yamlText(session.project)}`,
    `started: ${yamlText(session.startedAt)}`,
    `updated: ${yamlText(session.updatedAt)}`,
    `messages: ${session.messageCount}`,
  ];
  if (usage.models.length > 0) lines.push(`model: ${yamlText(usage.models.join(', '))}`);
  const counts: [string, number | undefined][] = [
    ['input_tokens', usage.inputTokens],
    ['output_tokens', usage.outputTokens],
    ['cache_read_tokens', usage.cacheReadTokens],
    ['cache_write_tokens', usage.cacheWriteTokens],
    ['reasoning_tokens', usage.reasoningTokens],
    ['cost_usd', usage.costUsd],
  ];
  const stated = counts.filter(([, value]) => value !== undefined);
  if (stated.length > 0) lines.push('usage:', ...stated.map(([name, value]) => `  ${name}: ${value}`));
  lines.push('---', '');
  return lines;
}

// Thinking is never exported to Markdown. `imageStem` names the image files
// written beside the document.
export function renderMarkdownExport(session: Session, options: ExportOptions, imageStem = 'session'): MarkdownExport {
  const writer = new MarkdownWriter(options, imageStem);
  const { lines } = writer;
  lines.push(...frontMatter(session), `# ${session.title}`, '', `- **Agent:** ${agentLabel(session.agent)}`, `- **Project:** ${session.project}`);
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
      writer.add(item.message);
      return;
    }
    lines.push('', `## 🧩 Sub-agent: ${item.group.name}`, '');
    for (const message of item.group.messages) writer.add(message);
    lines.push('', `_End of sub-agent: ${item.group.name}_`, '');
  });
  lines.push('', '---', '', '_Exported with Threadkeep — local, open source, no cloud._', '');
  return { content: lines.join('\n'), images: writer.images };
}

export function renderSessionMarkdown(session: Session, options: ExportOptions = { includeToolCalls: false }, imageStem?: string): string {
  return renderMarkdownExport(session, options, imageStem).content;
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
