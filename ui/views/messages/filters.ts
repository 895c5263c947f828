// The two viewer filters: which messages they hide, what the status line
// counts, and how a search hit loosens them. "Conversation only" hides the
// tools and the context the agent injected, leaving what was said.
import type { SessionMessage } from '../../model/session';

export interface ViewerFilters {
  hideTools: boolean;
  hideThinking: boolean;
  // Injected context (instruction files, environment notes, reminders);
  // when absent it goes with the tools, as it did before it had its own say.
  hideInjected?: boolean;
}

const hidesInjected = (f: ViewerFilters) => f.hideInjected ?? f.hideTools;

const blank = (text: string | undefined) => text === undefined || text.trim() === '';

export const hasText = (m: SessionMessage) => !blank(m.text);
export const hasThinking = (m: SessionMessage) => !blank(m.thinking);
export const hasImages = (m: SessionMessage) => (m.images?.length ?? 0) > 0;
export const hasToolContent = (m: SessionMessage) => m.role === 'tool' || m.toolName !== undefined;
export const isInjectedContext = (m: SessionMessage) => m.kind === 'injected-context';

export function isHidden(m: SessionMessage, f: ViewerFilters): boolean {
  if (isInjectedContext(m)) return hidesInjected(f);
  if (m.role === 'tool') return f.hideTools;
  const visibleThinking = hasThinking(m) && !f.hideThinking;
  if (m.toolName !== undefined && f.hideTools && !hasText(m) && !hasImages(m) && !visibleThinking) return true;
  return f.hideThinking && hasThinking(m) && !hasText(m) && !hasImages(m);
}

export interface FilteredMessages {
  visible: SessionMessage[];
  hiddenTools: number;
  hiddenThinking: number;
}

export function applyFilters(messages: readonly SessionMessage[], f: ViewerFilters): FilteredMessages {
  const visible: SessionMessage[] = [];
  let hiddenTools = 0;
  let hiddenThinking = 0;
  for (const m of messages) {
    const hidden = isHidden(m, f);
    if (!hidden) visible.push(m);
    if (f.hideTools && hidden && hasToolContent(m)) hiddenTools += 1;
    if (f.hideThinking && m.role !== 'tool' && hasThinking(m)) hiddenThinking += 1;
  }
  return { visible, hiddenTools, hiddenThinking };
}

// The filters that make `m` visible, changing as little as possible; the same
// object when it is visible already.
export function relaxFiltersFor(m: SessionMessage, f: ViewerFilters): ViewerFilters {
  if (!isHidden(m, f)) return f;
  if (isInjectedContext(m)) return { ...f, hideInjected: false };
  // Revealing a tool shows the injected context with it, as before it had a
  // choice of its own: the view is then plainly out of "Conversation only".
  if (m.role === 'tool') return { hideTools: false, hideThinking: f.hideThinking };
  return {
    hideTools: f.hideTools && m.toolName !== undefined ? false : f.hideTools,
    hideThinking: f.hideThinking && hasThinking(m) ? false : f.hideThinking,
  };
}
