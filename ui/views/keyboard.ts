// The window's keyboard shortcuts. The key is compared exactly ("J" with
// Shift matches nothing) and other modifiers are not looked at.
export interface ShortcutContext {
  focusSearch: () => boolean;
  // True when the search box had the focus and gave it up.
  blurSearch: () => boolean;
  clearSearchAndJump: () => void;
  hasSessions: boolean;
  hasSelection: boolean;
  next: () => void;
  previous: () => void;
  exportSelected: () => void;
  toggleInsights: () => void;
  openSources: () => void;
  openPreferences: () => void;
  showHelp: () => void;
  // The open conversation's first or last message.
  toEdge: (edge: 'top' | 'bottom') => void;
  copyResume: () => void;
  // The next or previous search hit from the one opened; false when there is
  // no search to walk.
  stepHit: (step: 1 | -1) => boolean;
}

export function isTextField(element: Element | null): boolean {
  return element !== null && (element.tagName === 'INPUT' || element.tagName === 'TEXTAREA');
}

export function handleShortcut(event: KeyboardEvent, active: Element | null, ctx: ShortcutContext): void {
  const inField = isTextField(active);
  // Ctrl+C and the like keep their usual meaning.
  const plain = !event.ctrlKey && !event.metaKey && !event.altKey;
  // Ctrl+, opens the preferences from anywhere, as desktop programs do.
  if (event.key === ',' && event.ctrlKey) {
    event.preventDefault();
    ctx.openPreferences();
    return;
  }
  switch (event.key) {
    case '/':
      if (inField) return;
      event.preventDefault();
      ctx.focusSearch();
      return;
    case 'Escape':
      if (!inField) ctx.clearSearchAndJump();
      // Leaving the box keeps the query, whatever the field would do itself.
      else if (ctx.blurSearch()) event.preventDefault();
      return;
    case 'j':
    case 'k':
      if (inField || !ctx.hasSessions) return;
      event.preventDefault();
      if (event.key === 'j') ctx.next();
      else ctx.previous();
      return;
    case 'e':
      if (inField || !ctx.hasSelection) return;
      ctx.exportSelected();
      return;
    case 'i':
      if (inField) return;
      event.preventDefault();
      ctx.toggleInsights();
      return;
    case 's':
      if (inField) return;
      event.preventDefault();
      ctx.openSources();
      return;
    case '?':
      if (inField || !plain) return;
      event.preventDefault();
      ctx.showHelp();
      return;
    case 'g':
    case 'G':
      if (inField || !plain || !ctx.hasSelection) return;
      event.preventDefault();
      ctx.toEdge(event.key === 'g' ? 'top' : 'bottom');
      return;
    case 'c':
      if (inField || !plain || !ctx.hasSelection) return;
      event.preventDefault();
      ctx.copyResume();
      return;
    case 'n':
    case 'N':
      if (inField || !plain || event.defaultPrevented) return;
      if (ctx.stepHit(event.key === 'n' ? 1 : -1)) event.preventDefault();
      return;
    default:
      return;
  }
}
