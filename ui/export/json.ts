// The session as JSON for anything outside the program: the JSON export,
// the command line's `show --format json` and the MCP server answer this one
// shape (schema/session.schema.json). Members are written in a fixed order,
// absent values are left out rather than written as null, and the version
// is raised whenever a member changes meaning or goes away.
import type { MessageImage, Session, SessionMessage } from '../model/session';
import { exportableImage } from './images';
import { outgoingText } from './text';
import { sessionUsage, type SessionUsage } from './usage';

export const SESSION_SCHEMA_VERSION = 1;

export interface JsonImage {
  id: string;
  status: MessageImage['status'];
  mime?: string;
  alt?: string;
  byteLength?: number;
  dataUrl?: string;
}

export interface JsonMessage {
  id: string;
  role: SessionMessage['role'];
  text: string;
  timestamp?: string;
  kind?: string;
  thinking?: string;
  toolName?: string;
  toolInput?: string;
  failed?: boolean;
  exitCode?: number;
  usage?: SessionMessage['usage'];
  images?: JsonImage[];
  subagent?: { id: string; name: string };
  parentCallId?: string;
}

export interface JsonSession {
  schema_version: number;
  id: string;
  agent: string;
  title: string;
  project: string;
  cwd: string;
  startedAt: string;
  updatedAt: string;
  filePath: string;
  messageCount: number;
  userMessageCount: number;
  usage: SessionUsage;
  messages: JsonMessage[];
}

export interface JsonOptions {
  // Images keep their data inline; without it only their description stays.
  includeImageData?: boolean;
}

function jsonImage(image: MessageImage, options: JsonOptions): JsonImage {
  const data = options.includeImageData ? exportableImage(image)?.dataUrl : undefined;
  return {
    id: image.id,
    status: image.status,
    ...(image.mime !== undefined && { mime: image.mime }),
    ...(image.alt !== undefined && { alt: image.alt }),
    ...(image.byteLength !== undefined && { byteLength: image.byteLength }),
    ...(data !== undefined && { dataUrl: data }),
  };
}

export function jsonMessage(message: SessionMessage, options: JsonOptions = {}): JsonMessage {
  const thinking = outgoingText(message, 'thinking');
  const toolInput = outgoingText(message, 'toolInput');
  return {
    id: message.id,
    role: message.role,
    text: outgoingText(message, 'text'),
    ...(message.timestamp !== undefined && { timestamp: message.timestamp }),
    ...(message.kind !== undefined && { kind: message.kind }),
    ...(thinking !== '' && { thinking }),
    ...(message.toolName !== undefined && { toolName: message.toolName }),
    ...(toolInput !== '' && { toolInput }),
    ...(message.failed !== undefined && { failed: message.failed }),
    ...(message.exitCode !== undefined && { exitCode: message.exitCode }),
    ...(message.usage !== undefined && { usage: { ...message.usage } }),
    ...(message.images?.length && { images: message.images.map((image) => jsonImage(image, options)) }),
    ...(message.subagent !== undefined && { subagent: { id: message.subagent.id, name: message.subagent.name } }),
    ...(message.parentCallId !== undefined && { parentCallId: message.parentCallId }),
  };
}

export function sessionJson(session: Session, options: JsonOptions = {}): JsonSession {
  return {
    schema_version: SESSION_SCHEMA_VERSION,
    id: session.id,
    agent: session.agent,
    title: session.title,
    project: session.project,
    cwd: session.cwd,
    startedAt: session.startedAt,
    updatedAt: session.updatedAt,
    filePath: session.filePath,
    messageCount: session.messageCount,
    userMessageCount: session.userMessageCount,
    usage: sessionUsage(session),
    messages: session.messages.map((message) => jsonMessage(message, options)),
  };
}

// One file per session: indented for a reader.
export function renderSessionJson(session: Session, options: JsonOptions = {}): string {
  return `${JSON.stringify(sessionJson(session, options), null, 2)}\n`;
}

// One line per session for an export of all of them (JSON Lines).
export function renderSessionJsonLine(session: Session, options: JsonOptions = {}): string {
  return `${JSON.stringify(sessionJson(session, options))}\n`;
}
