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
}

export function isTextField(element: Element | null): boolean {
  return element !== null && (element.tagName === 'INPUT' || element.tagName === 'TEXTAREA');
}

export function handleShortcut(event: KeyboardEvent, active: Element | null, ctx: ShortcutContext): void {
  const inField = isTextField(active);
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
    default:
      return;
  }
}
