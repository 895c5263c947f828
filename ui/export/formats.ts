// What one session becomes in each export format: the files to write, the
// document first. The index of an export of all sessions is format's own too.
import type { Session, SessionSummaryRow } from '../model/session';
import { fileStem } from './fileNames';
import { renderHtmlIndex, renderSessionHtml } from './html';
import { renderSessionJson } from './json';
import { renderExportIndex, renderMarkdownExport, type ExportOptions } from './markdown';

export type ExportFormat = 'markdown' | 'html' | 'json';

export const EXPORT_FORMATS: readonly ExportFormat[] = ['markdown', 'html', 'json'];

export function isExportFormat(value: unknown): value is ExportFormat {
  return typeof value === 'string' && (EXPORT_FORMATS as readonly string[]).includes(value);
}

export const FORMAT_EXTENSIONS: Record<ExportFormat, string> = { markdown: 'md', html: 'html', json: 'json' };

// "Export all" as JSON is one JSON Lines file, which is its own index.
export const INDEX_FILE_NAMES: Record<ExportFormat, string> = { markdown: 'index.md', html: 'index.html', json: 'sessions.jsonl' };

export interface ExportFile {
  filename: string;
  content: string;
  encoding?: 'base64';
}

export function sessionFiles(session: Session, filename: string, format: ExportFormat, options: ExportOptions): ExportFile[] {
  if (format === 'html') return [{ filename, content: renderSessionHtml(session, options) }];
  if (format === 'json') return [{ filename, content: renderSessionJson(session, { includeImageData: true }) }];
  const exported = renderMarkdownExport(session, options, fileStem(filename));
  return [
    { filename, content: exported.content },
    ...exported.images.map((image) => ({ filename: image.filename, content: image.base64, encoding: 'base64' as const })),
  ];
}

export function renderIndex(format: 'markdown' | 'html', sessions: readonly SessionSummaryRow[], fileNames: readonly string[]): string {
  return format === 'html' ? renderHtmlIndex(sessions, fileNames) : renderExportIndex(sessions, fileNames);
}
