import { describe, expect, it, vi } from 'vitest';
import { checkForUpdate, installUpdate, type DownloadEvent, type UpdaterShell } from './service';
import type { UpdateResource } from './summary';

const offer = (version: string, rid = 1): UpdateResource => ({
  rid,
  currentVersion: '0.2.5',
  version,
  date: null,
  body: `Notes for ${version}`,
  rawJson: { version },
});

function fakeShell(checks: Array<UpdateResource | null>, events: DownloadEvent[] = [], failure?: string) {
  const shell = {
    check: vi.fn(async () => checks.shift() ?? null),
    downloadAndInstall: vi.fn(async (_r: UpdateResource, onEvent: (e: DownloadEvent) => void) => {
      for (const e of events) onEvent(e);
      if (failure) throw failure;
    }),
    close: vi.fn(async () => undefined),
    restart: vi.fn(async () => undefined),
  } satisfies UpdaterShell;
  return shell;
}

describe('checkForUpdate', () => {
  it('returns the summary and closes the resource', async () => {
    const shell = fakeShell([offer('0.3.0', 7)]);
    expect(await checkForUpdate(shell)).toEqual({ version: '0.3.0', body: 'Notes for 0.3.0' });
    expect(shell.close).toHaveBeenCalledWith(expect.objectContaining({ rid: 7 }));
  });

  it('answers null when nothing is offered', async () => {
    const shell = fakeShell([null]);
    expect(await checkForUpdate(shell)).toBeNull();
    expect(shell.close).not.toHaveBeenCalled();
  });
});

describe('installUpdate', () => {
  it('downloads with progress, closes, then restarts', async () => {
    const shell = fakeShell(
      [offer('0.3.0')],
      [{ event: 'Started', contentLength: 1000 }, { event: 'Progress', chunkLength: 400 }, { event: 'Progress', chunkLength: 600 }, { event: 'Finished' }],
    );
    const reports: unknown[][] = [];
    const outcome = await installUpdate(shell, '0.3.0', (...args) => reports.push(args.filter((a) => a !== undefined)));
    expect(outcome).toEqual({ kind: 'installing' });
    expect(reports).toEqual([[0, 1000], [400, 1000], [1000, 1000], [1000, 1000, 'finished']]);
    expect(shell.close).toHaveBeenCalledTimes(1);
    expect(shell.restart).toHaveBeenCalledTimes(1);
    expect(shell.close.mock.invocationCallOrder[0]).toBeLessThan(shell.restart.mock.invocationCallOrder[0]);
  });

  it('reports a total of 0 while the length is unknown', async () => {
    const shell = fakeShell([offer('0.3.0')], [{ event: 'Started', contentLength: null }, { event: 'Progress', chunkLength: 10 }, { event: 'Finished' }]);
    const reports: unknown[][] = [];
    await installUpdate(shell, '0.3.0', (...args) => reports.push(args.filter((a) => a !== undefined)));
    expect(reports).toEqual([[0, 0], [10, 0], [0, 0, 'finished']]);
  });

  it('offers the newer release published since the check instead of installing', async () => {
    const shell = fakeShell([offer('0.4.0')]);
    expect(await installUpdate(shell, '0.3.0', () => undefined)).toEqual({ kind: 'changed', summary: { version: '0.4.0', body: 'Notes for 0.4.0' } });
    expect(shell.downloadAndInstall).not.toHaveBeenCalled();
    expect(shell.close).toHaveBeenCalledTimes(1);
  });

  it('is up to date when the release was withdrawn', async () => {
    const shell = fakeShell([null]);
    expect(await installUpdate(shell, '0.3.0', () => undefined)).toEqual({ kind: 'up-to-date' });
    expect(shell.downloadAndInstall).not.toHaveBeenCalled();
  });

  it('closes the resource and does not restart when installation fails', async () => {
    const shell = fakeShell([offer('0.3.0')], [{ event: 'Started', contentLength: 5 }], 'the package signature does not verify');
    await expect(installUpdate(shell, '0.3.0', () => undefined)).rejects.toBe('the package signature does not verify');
    expect(shell.close).toHaveBeenCalledTimes(1);
    expect(shell.restart).not.toHaveBeenCalled();
  });
});
