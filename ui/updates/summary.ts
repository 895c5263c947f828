// What the page keeps of an offered release: its version, date and notes,
// with the program's own localised notes from the manifest's `notes_i18n`.
import type { Language } from '../i18n';

export interface LocalisedNotes {
  en?: string;
  zh?: string;
}

export interface UpdateSummary {
  version: string;
  date?: string;
  body?: string;
  notes?: LocalisedNotes;
  // Set when the package manager owns the program's file: the new version
  // is offered as a link to its release page, never installed here.
  packageManaged?: { releasePage?: string };
}

// An answer of the shell's check: an update resource the page must close.
export interface UpdateResource {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
  rawJson: unknown;
  packageManaged?: boolean;
  releasePage?: string | null;
}

// A member counts only as a text that is not empty once trimmed.
function text(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const trimmed = value.trim();
  return trimmed === '' ? undefined : trimmed;
}

export function notesFromManifest(manifest: unknown): LocalisedNotes | undefined {
  if (typeof manifest !== 'object' || manifest === null) return undefined;
  const field = (manifest as Record<string, unknown>).notes_i18n;
  if (typeof field !== 'object' || field === null || Array.isArray(field)) return undefined;
  const entries = field as Record<string, unknown>;
  const notes: LocalisedNotes = {};
  const en = text(entries.en);
  const zh = text(entries.zh);
  if (en !== undefined) notes.en = en;
  if (zh !== undefined) notes.zh = zh;
  return en === undefined && zh === undefined ? undefined : notes;
}

export function makeSummary(resource: UpdateResource): UpdateSummary {
  const summary: UpdateSummary = { version: resource.version };
  if (typeof resource.date === 'string' && resource.date !== '') summary.date = resource.date;
  if (typeof resource.body === 'string') summary.body = resource.body;
  const notes = notesFromManifest(resource.rawJson);
  if (notes) summary.notes = notes;
  if (resource.packageManaged === true) {
    const page = resource.releasePage;
    summary.packageManaged = typeof page === 'string' && /^https:\/\//i.test(page) ? { releasePage: page } : {};
  }
  return summary;
}

// The interface language first, then English, then Chinese, then the
// manifest's standard notes.
export function chooseNotes(summary: UpdateSummary, lang: Language): string | undefined {
  const candidates = [summary.notes?.[lang], summary.notes?.en, summary.notes?.zh, summary.body];
  for (const candidate of candidates) {
    const chosen = text(candidate);
    if (chosen !== undefined) return chosen;
  }
  return undefined;
}
