// The page's side of the shell's updater: checking, installing with
// progress, and the restart. Every update resource obtained is closed,
// whatever happens.
import { callService } from '../bridge';
import { reportingFailureOf } from '../report';
import { makeSummary, type UpdateResource, type UpdateSummary } from './summary';

export type DownloadEvent =
  | { event: 'Started'; contentLength: number | null }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' };

export interface UpdaterShell {
  // Null when nothing newer is offered.
  check(): Promise<UpdateResource | null>;
  downloadAndInstall(resource: UpdateResource, onEvent: (event: DownloadEvent) => void): Promise<void>;
  close(resource: UpdateResource): Promise<void>;
  restart(): Promise<void>;
}

interface EventBatch {
  events: DownloadEvent[];
  done: boolean;
}

// The desktop shell's services (long polling for the download's events).
export const shellUpdater: UpdaterShell = {
  check: () => callService<UpdateResource | null>('updater_check'),
  async downloadAndInstall(resource, onEvent) {
    const installed = callService<null>('updater_install', { rid: resource.rid });
    const polling = (async () => {
      for (;;) {
        const batch = await callService<EventBatch>('updater_events', { rid: resource.rid });
        for (const event of batch.events) onEvent(event);
        if (batch.done) return;
      }
    })().catch(reportingFailureOf('updater_events'));
    try {
      await installed;
    } finally {
      await polling;
    }
  },
  close: async (resource) => {
    await callService<null>('updater_close', { rid: resource.rid });
  },
  restart: async () => {
    await callService<null>('process_restart');
  },
};

export function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

async function closeQuietly(shell: UpdaterShell, resource: UpdateResource): Promise<void> {
  try {
    await shell.close(resource);
  } catch {
    // a resource the shell no longer knows is closed already
  }
}

export async function checkForUpdate(shell: UpdaterShell): Promise<UpdateSummary | null> {
  const resource = await shell.check();
  if (!resource) return null;
  try {
    return makeSummary(resource);
  } finally {
    await closeQuietly(shell, resource);
  }
}

export type InstallOutcome = { kind: 'up-to-date' } | { kind: 'changed'; summary: UpdateSummary } | { kind: 'installing' };

export type ProgressReport = (downloaded: number, total: number, finished?: 'finished') => void;

export async function installUpdate(shell: UpdaterShell, version: string, onProgress: ProgressReport): Promise<InstallOutcome> {
  const resource = await shell.check();
  if (!resource) return { kind: 'up-to-date' };
  if (resource.version !== version) {
    await closeQuietly(shell, resource);
    return { kind: 'changed', summary: makeSummary(resource) };
  }
  let downloaded = 0;
  let total = 0;
  try {
    await shell.downloadAndInstall(resource, (event) => {
      if (event.event === 'Started') {
        total = event.contentLength ?? 0;
        downloaded = 0;
        onProgress(downloaded, total);
      } else if (event.event === 'Progress') {
        downloaded += event.chunkLength;
        onProgress(downloaded, total);
      } else {
        onProgress(total, total, 'finished');
      }
    });
  } finally {
    await closeQuietly(shell, resource);
  }
  await shell.restart();
  return { kind: 'installing' };
}
