// Which session the window opens with: the one open when it last closed
// (followed to where its source moved), else the newest. The choice waits
// while a scan may still list the remembered one or a newer one.
import { useEffect, useRef } from 'react';
import { resolveAlias, type Aliases } from '../state/aliases';
import { loadLastSession, saveLastSession } from '../prefs/storage';

export interface StartList {
  ready: boolean;
  scanning: boolean;
  listed: (id: string) => boolean;
  newest: string | null;
  aliases: Aliases;
}

export interface StartChoice {
  id: string | null;
  // False while a running scan may still list the remembered session.
  final: boolean;
}

export function startSession(remembered: string | null, list: StartList): StartChoice {
  if (!list.ready) return { id: null, final: false };
  if (remembered !== null) {
    const moved = resolveAlias(list.aliases, remembered);
    if (list.listed(moved)) return { id: moved, final: true };
  }
  return { id: list.newest, final: !list.scanning && list.newest !== null };
}

// Opens the start session (the newest meanwhile while a scan runs) once, unless the user picked one first
// (`userPicked` is set by the window's own selection), and remembers every
// session opened since.
export function useStartSession(list: StartList, selectedId: string | null, select: (id: string) => void, userPicked: { current: boolean }): void {
  const remembered = useRef<string | null | undefined>(undefined);
  remembered.current ??= loadLastSession();
  const settled = useRef(false);
  useEffect(() => {
    if (settled.current) return;
    if (userPicked.current) {
      settled.current = true;
      return;
    }
    const choice = startSession(remembered.current ?? null, list);
    if (choice.id === null) return;
    if (choice.id !== selectedId) select(choice.id);
    if (!choice.final) return;
    settled.current = true;
    saveLastSession(choice.id);
  });
  useEffect(() => {
    if (selectedId !== null && settled.current) saveLastSession(selectedId);
  }, [selectedId]);
}
