// The preferences the main view keeps across starts: theme, language, the
// sidebar, the viewer filters and following activity. Each is read once at
// mount and written back (with the document's theme and language) whenever
// it changes.
import { useEffect, useState, type Dispatch, type SetStateAction } from 'react';
import { documentLocale, type Language } from '../i18n';
import { browserEnvironment, loadPreferences, PREF_KEYS, writePref, type Theme } from '../prefs/storage';
import type { ViewerFilters } from './messages/filters';

export interface PagePreferences {
  theme: Theme;
  switchTheme(): void;
  lang: Language;
  switchLanguage(): void;
  sidebarCollapsed: boolean;
  toggleSidebar(): void;
  filters: ViewerFilters;
  setFilters: Dispatch<SetStateAction<ViewerFilters>>;
  followActivity: boolean;
  setFollowActivity: Dispatch<SetStateAction<boolean>>;
}

export function usePreferences(): PagePreferences {
  const [initial] = useState(() => loadPreferences(browserEnvironment));
  const [theme, setTheme] = useState<Theme>(initial.theme);
  const [lang, setLang] = useState<Language>(initial.lang);
  const [sidebarCollapsed, setSidebarCollapsed] = useState(initial.sidebarCollapsed);
  const [filters, setFilters] = useState<ViewerFilters>({ hideTools: initial.hideTools, hideThinking: initial.hideThinking });
  const [followActivity, setFollowActivity] = useState(initial.followActivity);

  useEffect(() => {
    document.documentElement.setAttribute('data-theme', theme);
    writePref(browserEnvironment, PREF_KEYS.theme, theme);
  }, [theme]);
  useEffect(() => writePref(browserEnvironment, PREF_KEYS.sidebarCollapsed, String(sidebarCollapsed)), [sidebarCollapsed]);
  useEffect(() => writePref(browserEnvironment, PREF_KEYS.followActivity, String(followActivity)), [followActivity]);
  useEffect(() => {
    writePref(browserEnvironment, PREF_KEYS.hideTools, String(filters.hideTools));
    writePref(browserEnvironment, PREF_KEYS.hideThinking, String(filters.hideThinking));
  }, [filters]);
  useEffect(() => {
    document.documentElement.setAttribute('lang', documentLocale(lang));
    document.title = 'Threadkeep';
  }, [lang]);

  return {
    theme,
    switchTheme: () => setTheme((current) => (current === 'light' ? 'dark' : 'light')),
    lang,
    switchLanguage: () => {
      const next: Language = lang === 'en' ? 'zh' : 'en';
      writePref(browserEnvironment, PREF_KEYS.lang, next);
      setLang(next);
    },
    sidebarCollapsed,
    toggleSidebar: () => setSidebarCollapsed((collapsed) => !collapsed),
    filters,
    setFilters,
    followActivity,
    setFollowActivity,
  };
}
