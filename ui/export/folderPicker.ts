// The shell's folder chooser for exports (directories only, one choice).
import { callService } from '../bridge';

// The page runs inside the desktop shell only when served from its scheme;
// in a plain browser there is no core to write files.
export function runsInDesktopShell(): boolean {
  return typeof location !== 'undefined' && location.protocol === 'threadkeep:';
}

// The chosen folder, or null when the user cancelled.
export async function pickExportFolder(title: string): Promise<string | null> {
  const chosen = await callService<string | null>('pick_folder', { title });
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}
