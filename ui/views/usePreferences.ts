// The preferences the main view keeps across starts: theme, language, the
// sidebar, the viewer filters, following activity, tool calls in exports,
// the update check and what "Conversation only" hides. Each is read once at
// mount and written back (with the document's theme and language) whenever
// it changes.
import { useEffect, useState, type Dispatch, type SetStateAction } from 'react';
import { documentLocale, type Language } from '../i18n';
import { browserEnvironment, loadPreferences, PREF_KEYS, writePref, type ConversationHides, type Theme } from '../prefs/storage';
import type { ViewerFilters } from './messages/filters';

export interface PagePreferences {
  theme: Theme;
  switchTheme(): void;
  setTheme(theme: Theme): void;
  lang: Language;
  switchLanguage(): void;
  setLanguage(lang: Language): void;
  sidebarCollapsed: boolean;
  toggleSidebar(): void;
  filters: ViewerFilters;
  setFilters: Dispatch<SetStateAction<ViewerFilters>>;
  followActivity: boolean;
  setFollowActivity: Dispatch<SetStateAction<boolean>>;
  includeTools: boolean;
  setIncludeTools: Dispatch<SetStateAction<boolean>>;
  checkUpdates: boolean;
  setCheckUpdates: Dispatch<SetStateAction<boolean>>;
  conversationHides: ConversationHides;
  setConversationHides(hides: ConversationHides): void;
}

// "Conversation only" is on while either viewer filter hides something.
export function conversationOnly(filters: ViewerFilters): boolean {
  return filters.hideTools || filters.hideThinking || filters.hideInjected === true;
}

// The filters "Conversation only" turns on: what the preferences say it hides.
export function conversationFilters(hides: ConversationHides): ViewerFilters {
  return { hideTools: hides.tools, hideThinking: hides.thinking, hideInjected: hides.injected };
}

export function usePreferences(): PagePreferences {
  const [initial] = useState(() => loadPreferences(browserEnvironment));
  const [theme, setTheme] = useState<Theme>(initial.theme);
  const [lang, setLang] = useState<Language>(initial.lang);
  const [sidebarCollapsed, setSidebarCollapsed] = useState(initial.sidebarCollapsed);
  const [filters, setFilters] = useState<ViewerFilters>({ hideTools: initial.hideTools, hideThinking: initial.hideThinking });
  const [followActivity, setFollowActivity] = useState(initial.followActivity);
  const [includeTools, setIncludeTools] = useState(initial.includeTools);
  const [checkUpdates, setCheckUpdates] = useState(initial.checkUpdates);
  const [conversationHides, setHides] = useState<ConversationHides>(initial.conversationHides);

  useEffect(() => {
    document.documentElement.setAttribute('data-theme', theme);
    writePref(browserEnvironment, PREF_KEYS.theme, theme);
  }, [theme]);
  useEffect(() => writePref(browserEnvironment, PREF_KEYS.sidebarCollapsed, String(sidebarCollapsed)), [sidebarCollapsed]);
  useEffect(() => writePref(browserEnvironment, PREF_KEYS.followActivity, String(followActivity)), [followActivity]);
  useEffect(() => writePref(browserEnvironment, PREF_KEYS.includeTools, String(includeTools)), [includeTools]);
  useEffect(() => writePref(browserEnvironment, PREF_KEYS.checkUpdates, String(checkUpdates)), [checkUpdates]);
  useEffect(() => {
    writePref(browserEnvironment, PREF_KEYS.conversationHidesTools, String(conversationHides.tools));
    writePref(browserEnvironment, PREF_KEYS.conversationHidesThinking, String(conversationHides.thinking));
    writePref(browserEnvironment, PREF_KEYS.conversationHidesInjected, String(conversationHides.injected));
  }, [conversationHides]);
  useEffect(() => {
    writePref(browserEnvironment, PREF_KEYS.hideTools, String(filters.hideTools));
    writePref(browserEnvironment, PREF_KEYS.hideThinking, String(filters.hideThinking));
  }, [filters]);
  useEffect(() => {
    document.documentElement.setAttribute('lang', documentLocale(lang));
    document.title = 'Threadkeep';
  }, [lang]);

  const setLanguage = (next: Language) => {
    writePref(browserEnvironment, PREF_KEYS.lang, next);
    setLang(next);
  };
  return {
    theme,
    switchTheme: () => setTheme((current) => (current === 'light' ? 'dark' : 'light')),
    setTheme,
    lang,
    switchLanguage: () => setLanguage(lang === 'en' ? 'zh' : 'en'),
    setLanguage,
    sidebarCollapsed,
    toggleSidebar: () => setSidebarCollapsed((collapsed) => !collapsed),
    filters,
    setFilters,
    followActivity,
    setFollowActivity,
    includeTools,
    setIncludeTools,
    checkUpdates,
    setCheckUpdates,
    conversationHides,
    setConversationHides(hides) {
      setHides(hides);
      // While "Conversation only" is on, a changed choice shows at once.
      setFilters((current) => (conversationOnly(current) ? conversationFilters(hides) : current));
    },
  };
}
