// The update state of the main view: the silent check, the check by hand,
// installation, and the pieces the main view places (footer link, card,
// dialog). Each check takes the next request number.
import { createElement, useCallback, useMemo, useReducer, useRef } from 'react';
import { APP_VERSION, type Language, type Translate } from '../i18n';
import { renderMarkdown } from '../views/markdown/render';
import { checkForUpdate, installUpdate, messageOf, shellUpdater, type UpdaterShell } from './service';
import { initialUpdateState, isBusy, reduceUpdate, type UpdateAction, type UpdateState } from './state';
import { UpdateCard } from './UpdateCard';
import { UpdateDialog } from './UpdateDialog';
import { UpdateFooterLink } from './UpdateFooterLink';

export interface UpdateController {
  state: UpdateState;
  busy: boolean;
  checkSilently: () => void;
  checkByHand: () => void;
  install: () => void;
  openHint: () => void;
  dismiss: () => void;
}

export function useUpdateController(shell: UpdaterShell = shellUpdater): UpdateController {
  const [state, dispatch] = useReducer(reduceUpdate, initialUpdateState);
  const requests = useRef(0);
  const current = useRef(state);
  current.current = state;
  const send = useCallback((action: UpdateAction) => {
    // Handlers read the newest state before React has rendered it.
    current.current = reduceUpdate(current.current, action);
    dispatch(action);
  }, []);

  const check = useCallback(
    async (silent: boolean) => {
      const request = ++requests.current;
      send({ type: 'check-started', request, silent });
      try {
        const summary = await checkForUpdate(shell);
        send({ type: 'check-result', request, silent, summary });
      } catch (error) {
        send({ type: 'check-failed', request, silent, message: silent ? '' : messageOf(error) });
      }
    },
    [shell, send],
  );
  const checkSilently = useCallback(() => void check(true), [check]);
  const checkByHand = useCallback(() => {
    if (isBusy(current.current.dialog)) return;
    void check(false);
  }, [check]);

  const install = useCallback(() => {
    const dialog = current.current.dialog;
    // The package manager updates a copy it installed; nothing is replaced here.
    if (dialog.kind !== 'available' || dialog.summary.packageManaged) return;
    send({ type: 'install-started' });
    void (async () => {
      try {
        const outcome = await installUpdate(shell, dialog.summary.version, (downloaded, total, finished) => {
          if (finished) send({ type: 'install-installing' });
          else send({ type: 'install-progress', percent: total > 0 ? (downloaded / total) * 100 : 0 });
        });
        if (outcome.kind === 'changed') send({ type: 'install-superseded', summary: outcome.summary });
        else if (outcome.kind === 'up-to-date') send({ type: 'install-superseded', summary: null });
        else send({ type: 'install-restarting' });
      } catch (error) {
        send({ type: 'install-failed', message: messageOf(error) });
      }
    })();
  }, [shell, send]);

  const openHint = useCallback(() => {
    if (!isBusy(current.current.dialog)) send({ type: 'open-hint' });
  }, [send]);
  const dismiss = useCallback(() => send({ type: 'dismiss' }), [send]);

  return { state, busy: isBusy(state.dialog), checkSilently, checkByHand, install, openHint, dismiss };
}

export interface UpdateSlots {
  footerLink: ReturnType<typeof createElement>;
  card: ReturnType<typeof createElement> | null;
  overlay: ReturnType<typeof createElement> | null;
  dialogOpen: boolean;
  checkSilently: () => void;
}

// The main view calls this hook on every render with its translate function
// and language, and places what it returns.
export function makeUpdateSlotsHook(shell: UpdaterShell = shellUpdater) {
  return function useUpdateSlots(t: Translate, lang: Language): UpdateSlots {
    const updates = useUpdateController(shell);
    const { state, busy } = updates;
    const footerLink = useMemo(
      () => createElement(UpdateFooterLink, { t, busy, onCheck: updates.checkByHand }),
      [t, busy, updates.checkByHand],
    );
    const card = state.hint
      ? createElement(UpdateCard, { t, hint: state.hint, current: APP_VERSION, busy, onUpdate: updates.openHint })
      : null;
    const overlay = state.open
      ? createElement(UpdateDialog, {
          t,
          lang,
          state,
          current: APP_VERSION,
          renderMarkdown,
          onDismiss: updates.dismiss,
          onInstall: updates.install,
          onRetry: updates.checkByHand,
        })
      : null;
    return { footerLink, card, overlay, dialogOpen: state.open, checkSilently: updates.checkSilently };
  };
}

export const useUpdateSlots = makeUpdateSlotsHook();
