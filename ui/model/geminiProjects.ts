// Older Gemini CLI versions name a project's chat folder after the SHA-256 of
// the project's folder and record that folder nowhere else. Where other
// sessions of the same scan (of any agent) name a working directory whose
// hash is that folder name, the Gemini sessions take that directory.

import { isAgent } from './agents';
import { projectFromCwd } from './assembly';
import { sha256Hex } from './sha256';
import { UNKNOWN_PROJECT, type Session, type SessionSummaryRow } from './session';

const PROJECT_HASH = /^[0-9a-f]{64}$/;

function isUnmatchedGemini(row: SessionSummaryRow): boolean {
  return isAgent(row.agent, 'gemini') && row.cwd.length === 0 && PROJECT_HASH.test(row.project);
}

// Hashes already taken, by directory; bounded by the distinct directories of
// the archive.
const hashes = new Map<string, string>();

function hashOf(dir: string): string {
  let hash = hashes.get(dir);
  if (hash === undefined) {
    hash = sha256Hex(dir);
    hashes.set(dir, hash);
  }
  return hash;
}

// The rows with every matched Gemini session given its directory and the
// project named after it; the same list when nothing matched.
export function matchGeminiProjects(rows: readonly SessionSummaryRow[]): readonly SessionSummaryRow[] {
  const wanted = new Set<string>();
  for (const row of rows) if (isUnmatchedGemini(row)) wanted.add(row.project);
  if (wanted.size === 0) return rows;

  const found = new Map<string, string>();
  const seen = new Set<string>();
  for (const row of rows) {
    if (found.size === wanted.size) break;
    const dir = row.cwd;
    if (dir.length === 0 || seen.has(dir)) continue;
    seen.add(dir);
    // The CLI hashes the folder as it was given, which a log may write with a
    // trailing slash.
    const bare = dir.length > 1 && dir.endsWith('/') ? dir.replace(/\/+$/, '') : dir;
    for (const candidate of bare === dir ? [dir] : [dir, bare]) {
      const hash = hashOf(candidate);
      if (wanted.has(hash) && !found.has(hash)) found.set(hash, candidate);
    }
  }
  if (found.size === 0) return rows;

  return rows.map((row) => {
    const dir = isUnmatchedGemini(row) ? found.get(row.project) : undefined;
    if (dir === undefined) return row;
    const project = projectFromCwd(dir);
    return { ...row, cwd: dir, project: project.length > 0 ? project : UNKNOWN_PROJECT };
  });
}

// A parsed Gemini session read again (to open or export it) takes the
// directory its list row was matched to, so the header, the view and the
// export name the same project as the list.
export function withMatchedProject(session: Session, row: SessionSummaryRow): Session {
  if (session.agent !== 'gemini' || session.cwd.length > 0 || row.cwd.length === 0 || session.project === row.project) return session;
  if (!PROJECT_HASH.test(session.project)) return session;
  return { ...session, cwd: row.cwd, project: row.project };
}

// The sessions `matched` gave a directory that `rows` lacked (the two lists
// as matchGeminiProjects takes and answers them), for the cache to keep.
export function newlyMatched(
  rows: readonly SessionSummaryRow[],
  matched: readonly SessionSummaryRow[],
): { sessionId: string; project: string; cwd: string }[] {
  if (rows === matched) return [];
  const changes: { sessionId: string; project: string; cwd: string }[] = [];
  for (let i = 0; i < matched.length; i++) {
    const row = matched[i];
    if (row !== rows[i]) changes.push({ sessionId: row.id, project: row.project, cwd: row.cwd });
  }
  return changes;
}
