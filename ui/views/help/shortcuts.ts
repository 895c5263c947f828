// Every keyboard shortcut of the window, as the help lists them (the keys
// themselves are handled in ../keyboard.ts and by the search).
import type { MessageKey } from '../../i18n';

export interface ShortcutRow {
  keys: readonly string[];
  does: MessageKey;
}

export interface ShortcutGroup {
  title: MessageKey;
  rows: readonly ShortcutRow[];
}

export const SHORTCUT_GROUPS: readonly ShortcutGroup[] = [
  {
    title: 'shortcutsSessions',
    rows: [
      { keys: ['j', 'k'], does: 'shortcutNextPrevious' },
      { keys: ['g', 'G'], does: 'shortcutTopBottom' },
      { keys: ['c'], does: 'shortcutCopyResume' },
      { keys: ['e'], does: 'shortcutExport' },
    ],
  },
  {
    title: 'shortcutsSearch',
    rows: [
      { keys: ['/'], does: 'shortcutFocusSearch' },
      { keys: ['Enter'], does: 'shortcutOpenHit' },
      { keys: ['n', 'N'], does: 'shortcutNextHit' },
      { keys: ['Ctrl+F'], does: 'shortcutFind' },
      { keys: ['Esc'], does: 'shortcutEscape' },
    ],
  },
  {
    title: 'shortcutsWindow',
    rows: [
      { keys: ['i'], does: 'shortcutInsights' },
      { keys: ['s'], does: 'shortcutSources' },
      { keys: ['Ctrl+,'], does: 'shortcutPreferences' },
      { keys: ['?'], does: 'shortcutHelp' },
    ],
  },
];
