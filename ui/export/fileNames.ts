// File names of exported sessions: date, agent and title made safe for any
// file system, unique within one export regardless of letter case.
import { cutUnits } from '../model/rules';

export const FILE_STEM_LIMIT = 80;

const REPLACED = /[<>:"/\\|?*\u0000-\u001f]/g;
const REMOVED = /[#%()[\]]/g;
const WHITE_SPACE_RUN = /[\t\n\v\f\r \u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]+/g;

// Two dots in a row make the writer refuse a name (they could climb out of
// the folder), and a stem ending in a dot would give "..md": runs of dots
// become one dot, and dots at the end go with the hyphens.
export function sanitizeFileStem(text: string): string {
  const cleaned = text.replace(REPLACED, '-').replace(REMOVED, '').replace(WHITE_SPACE_RUN, '-').replace(/\.{2,}/g, '.');
  const stem = cutUnits(cleaned, FILE_STEM_LIMIT).replace(/[-.]+$/, '');
  return stem || 'session';
}

export interface NamedSession {
  updatedAt: string;
  agent: string;
  title: string;
}

export function exportFileName(session: NamedSession, extension = 'md'): string {
  return `${sanitizeFileStem(`${cutUnits(session.updatedAt, 10)}-${session.agent}-${session.title}`)}.${extension}`;
}

export function fileStem(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  return dot > 0 ? fileName.slice(0, dot) : fileName;
}

// The first of equal names keeps it; later ones get "-2", "-3", ... and keep
// their own letter case.
export function uniqueExportFileNames(sessions: readonly NamedSession[], extension = 'md'): string[] {
  const given = new Set<string>();
  const lastNumber = new Map<string, number>();
  return sessions.map((session) => {
    let name = exportFileName(session, extension);
    const base = name.toLowerCase();
    if (given.has(base)) {
      const stem = fileStem(name);
      let number = lastNumber.get(base) ?? 1;
      do {
        number += 1;
        name = `${stem}-${number}.${extension}`;
      } while (given.has(name.toLowerCase()));
      lastNumber.set(base, number);
    }
    given.add(name.toLowerCase());
    return name;
  });
}
