import { describe, expect, it } from 'vitest';
import { clampPercent, initialUpdateState, reduceUpdate, type UpdateAction, type UpdateDialog, type UpdateState } from './state';
import type { UpdateSummary } from './summary';

const v3: UpdateSummary = { version: '0.3.0' };
const v4: UpdateSummary = { version: '0.4.0' };

function state(dialog: UpdateDialog, extra: Partial<UpdateState> = {}): UpdateState {
  return { ...initialUpdateState, open: dialog.kind !== 'idle', dialog, ...extra };
}

const idle = state({ kind: 'idle' });
const checking = (request: number, extra: Partial<UpdateState> = {}) => state({ kind: 'checking' }, { activeRequest: request, ...extra });
const available = state({ kind: 'available', summary: v3 }, { hint: v3 });
const downloading = state({ kind: 'downloading', summary: v3, percent: 40 }, { hint: v3 });
const installing = state({ kind: 'installing', summary: v3 }, { hint: v3 });
const restarting = state({ kind: 'restarting', summary: v3 }, { hint: v3 });
const upToDate = state({ kind: 'up-to-date' });
const failed = state({ kind: 'error', message: 'boom', summary: v3 }, { hint: v3 });

// [name, before, action, after ('same' = unchanged, the very same object)]
const table: Array<[string, UpdateState, UpdateAction, UpdateState | 'same']> = [
  ['silent start records the request', idle, { type: 'check-started', request: 1, silent: true }, { ...idle, activeRequest: 1 }],
  ['silent start does not disturb a check by hand', checking(1), { type: 'check-started', request: 2, silent: true }, 'same'],
  ['start by hand opens the dialog checking', idle, { type: 'check-started', request: 2, silent: false }, checking(2)],
  ['start by hand while checking takes over', checking(1), { type: 'check-started', request: 2, silent: false }, checking(2)],
  ['start by hand keeps the hint', state({ kind: 'idle' }, { hint: v3 }), { type: 'check-started', request: 3, silent: false }, checking(3, { hint: v3 })],
  ['silent result sets the hint, dialog stays shut', { ...idle, activeRequest: 1 }, { type: 'check-result', request: 1, silent: true, summary: v3 }, { ...idle, hint: v3 }],
  ['silent nothing keeps the old hint', { ...idle, activeRequest: 1, hint: v3 }, { type: 'check-result', request: 1, silent: true, summary: null }, { ...idle, hint: v3 }],
  ['stale silent result is dropped', checking(2), { type: 'check-result', request: 1, silent: true, summary: v3 }, 'same'],
  ['result by hand shows the release', checking(2), { type: 'check-result', request: 2, silent: false, summary: v4 }, state({ kind: 'available', summary: v4 }, { hint: v4 })],
  ['nothing by hand clears the hint', checking(2, { hint: v3 }), { type: 'check-result', request: 2, silent: false, summary: null }, upToDate],
  ['stale result by hand is dropped', checking(3), { type: 'check-result', request: 2, silent: false, summary: v4 }, 'same'],
  ['result after dismiss is dropped', idle, { type: 'check-result', request: 2, silent: false, summary: v4 }, 'same'],
  ['silent failure only ends the request', { ...idle, activeRequest: 1 }, { type: 'check-failed', request: 1, silent: true, message: '' }, idle],
  ['failure by hand shows the error with the hint', checking(2, { hint: v3 }), { type: 'check-failed', request: 2, silent: false, message: 'offline' }, state({ kind: 'error', message: 'offline', summary: v3 }, { hint: v3 })],
  ['failure by hand without hint', checking(2), { type: 'check-failed', request: 2, silent: false, message: 'offline' }, state({ kind: 'error', message: 'offline' })],
  ['stale failure is dropped', checking(2), { type: 'check-failed', request: 1, silent: false, message: 'x' }, 'same'],
  ['open-hint shows the hint', state({ kind: 'idle' }, { hint: v3 }), { type: 'open-hint' }, available],
  ['open-hint without hint does nothing', idle, { type: 'open-hint' }, 'same'],
  ['dismiss closes and forgets a pending check', checking(2, { hint: v3 }), { type: 'dismiss' }, state({ kind: 'idle' }, { hint: v3 })],
  ['dismiss keeps another pending request', { ...available, activeRequest: 5 }, { type: 'dismiss' }, state({ kind: 'idle' }, { hint: v3, activeRequest: 5 })],
  ['dismiss of a shut dialog does nothing', idle, { type: 'dismiss' }, 'same'],
  ['dismiss is ignored while downloading', downloading, { type: 'dismiss' }, 'same'],
  ['dismiss is ignored while installing', installing, { type: 'dismiss' }, 'same'],
  ['dismiss is ignored while restarting', restarting, { type: 'dismiss' }, 'same'],
  ['install starts at 0 %', available, { type: 'install-started' }, { ...downloading, dialog: { kind: 'downloading', summary: v3, percent: 0 } }],
  ['install only from available', upToDate, { type: 'install-started' }, 'same'],
  ['progress rounds down', downloading, { type: 'install-progress', percent: 33.4 }, { ...downloading, dialog: { kind: 'downloading', summary: v3, percent: 33 } }],
  ['progress rounds up', downloading, { type: 'install-progress', percent: 99.6 }, { ...downloading, dialog: { kind: 'downloading', summary: v3, percent: 100 } }],
  ['progress is held at 100', downloading, { type: 'install-progress', percent: 250 }, { ...downloading, dialog: { kind: 'downloading', summary: v3, percent: 100 } }],
  ['progress outside downloading does nothing', installing, { type: 'install-progress', percent: 50 }, 'same'],
  ['finished download installs', downloading, { type: 'install-installing' }, installing],
  ['installing only from downloading', available, { type: 'install-installing' }, 'same'],
  ['restart from installing', installing, { type: 'install-restarting' }, restarting],
  ['restart from downloading', downloading, { type: 'install-restarting' }, restarting],
  ['restart needs a busy dialog', available, { type: 'install-restarting' }, 'same'],
  ['superseded by a newer release', downloading, { type: 'install-superseded', summary: v4 }, state({ kind: 'available', summary: v4 }, { hint: v4 })],
  ['superseded by a withdrawal', { ...downloading, activeRequest: 7 }, { type: 'install-superseded', summary: null }, upToDate],
  ['superseded needs a busy dialog', available, { type: 'install-superseded', summary: v4 }, 'same'],
  ['download failure', downloading, { type: 'install-failed', message: 'bad signature' }, state({ kind: 'error', message: 'bad signature', summary: v3 }, { hint: v3 })],
  ['installation failure', installing, { type: 'install-failed', message: 'denied' }, state({ kind: 'error', message: 'denied', summary: v3 }, { hint: v3 })],
  ['failure while restarting does nothing', restarting, { type: 'install-failed', message: 'x' }, 'same'],
  ['error stays until dismissed', failed, { type: 'install-failed', message: 'again' }, 'same'],
];

describe('update transitions', () => {
  it.each(table)('%s', (_name, before, action, after) => {
    const result = reduceUpdate(before, action);
    if (after === 'same') expect(result).toBe(before);
    else expect(result).toEqual(after);
  });
});

describe('clampPercent', () => {
  it.each([
    [33.4, 33],
    [99.6, 100],
    [-5, 0],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
  ])('%s -> %s', (value, expected) => expect(clampPercent(value)).toBe(expected));
});
