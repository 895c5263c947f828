// The stored preferences. Every access is guarded: when local storage is
// missing or throws, a read gives the default and a write is skipped, and the
// preference still applies until the page closes.
import { detectLanguage, parseLanguage, type Language } from '../i18n';
import { parseRange, serializeRange, type RangeChoice } from '../insights/range';
import type { InsightsBucket } from '../insights/records';

export type Theme = 'light' | 'dark';

export const PREF_KEYS = {
  theme: 'tk.theme',
  lang: 'tk.lang',
  sidebarCollapsed: 'tk.sidebarCollapsed',
  hideTools: 'tk.hideToolCalls',
  hideThinking: 'tk.hideThinking',
  followActivity: 'tk.followActivity',
  includeTools: 'tk.includeToolCalls',
  checkUpdates: 'tk.checkUpdates',
  conversationHidesTools: 'tk.conversationHidesTools',
  conversationHidesThinking: 'tk.conversationHidesThinking',
  conversationHidesInjected: 'tk.conversationHidesInjected',
  insightsRange: 'tk.insightsRange',
  insightsBucket: 'tk.insightsBucket',
  lastSession: 'tk.lastSession',
} as const;

// What "Conversation only" hides when it is turned on. Injected context
// (instruction files, environment notes, reminders) is kept as a choice
// until the model marks such notes.
export interface ConversationHides {
  tools: boolean;
  thinking: boolean;
  injected: boolean;
}

export interface Preferences {
  theme: Theme;
  lang: Language;
  sidebarCollapsed: boolean;
  hideTools: boolean;
  hideThinking: boolean;
  // On unless "false" is stored: the archive follows the agents live.
  followActivity: boolean;
  // Tool calls and their results go into exports.
  includeTools: boolean;
  // The silent update check at start (on unless "false" is stored).
  checkUpdates: boolean;
  conversationHides: ConversationHides;
}

// The environment the defaults are found in; tests pass their own.
export interface PrefsEnvironment {
  storage: () => Storage | null | undefined;
  prefersDark: () => boolean;
  browserLanguage: () => string | undefined;
}

export const browserEnvironment: PrefsEnvironment = {
  storage: () => window.localStorage,
  prefersDark: () => typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches,
  browserLanguage: () => (typeof navigator !== 'undefined' ? navigator.language : undefined),
};

export function readPref(env: PrefsEnvironment, key: string): string | null {
  try {
    return env.storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writePref(env: PrefsEnvironment, key: string, value: string): void {
  try {
    env.storage()?.setItem(key, value);
  } catch {
    // Storage is full or disabled: the value lasts for this page life.
  }
}

function safely<T>(read: () => T, fallback: T): T {
  try {
    return read();
  } catch {
    return fallback;
  }
}

export function parseTheme(value: string | null): Theme | null {
  return value === 'light' || value === 'dark' ? value : null;
}

export function loadPreferences(env: PrefsEnvironment = browserEnvironment): Preferences {
  const flag = (key: string) => readPref(env, key) === 'true';
  const unlessOff = (key: string) => readPref(env, key) !== 'false';
  return {
    theme: parseTheme(readPref(env, PREF_KEYS.theme)) ?? (safely(env.prefersDark, false) ? 'dark' : 'light'),
    lang: parseLanguage(readPref(env, PREF_KEYS.lang)) ?? detectLanguage(safely(env.browserLanguage, undefined)),
    sidebarCollapsed: flag(PREF_KEYS.sidebarCollapsed),
    hideTools: flag(PREF_KEYS.hideTools),
    hideThinking: flag(PREF_KEYS.hideThinking),
    followActivity: unlessOff(PREF_KEYS.followActivity),
    includeTools: flag(PREF_KEYS.includeTools),
    checkUpdates: unlessOff(PREF_KEYS.checkUpdates),
    conversationHides: {
      tools: unlessOff(PREF_KEYS.conversationHidesTools),
      thinking: unlessOff(PREF_KEYS.conversationHidesThinking),
      injected: unlessOff(PREF_KEYS.conversationHidesInjected),
    },
  };
}

// The Insights view's range and bucket, kept across leaving the view and
// restarts; a stored value this version cannot read gives the default.
export interface InsightsChoice {
  range: RangeChoice;
  bucket: InsightsBucket;
}

export const DEFAULT_INSIGHTS_CHOICE: InsightsChoice = { range: { preset: 'last30' }, bucket: 'day' };

export function loadInsightsChoice(env: PrefsEnvironment = browserEnvironment): InsightsChoice {
  const bucket = readPref(env, PREF_KEYS.insightsBucket);
  return {
    range: parseRange(readPref(env, PREF_KEYS.insightsRange)) ?? DEFAULT_INSIGHTS_CHOICE.range,
    bucket: bucket === 'day' || bucket === 'week' || bucket === 'month' ? bucket : DEFAULT_INSIGHTS_CHOICE.bucket,
  };
}

export function saveInsightsChoice(choice: InsightsChoice, env: PrefsEnvironment = browserEnvironment): void {
  writePref(env, PREF_KEYS.insightsRange, serializeRange(choice.range));
  writePref(env, PREF_KEYS.insightsBucket, choice.bucket);
}

// The session open when the window last closed, reopened at the next start.
// An id is any text the core gave; an empty or oversized value reads as none.
export function loadLastSession(env: PrefsEnvironment = browserEnvironment): string | null {
  const id = readPref(env, PREF_KEYS.lastSession);
  return id !== null && id.length > 0 && id.length <= 4096 ? id : null;
}

export function saveLastSession(id: string, env: PrefsEnvironment = browserEnvironment): void {
  writePref(env, PREF_KEYS.lastSession, id);
}
