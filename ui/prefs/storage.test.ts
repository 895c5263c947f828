import { describe, expect, it } from 'vitest';
import { DEFAULT_INSIGHTS_CHOICE, loadInsightsChoice, loadPreferences, readPref, saveInsightsChoice, writePref, type PrefsEnvironment } from './storage';

function memoryStorage(initial: Record<string, string> = {}): Storage {
  const data = new Map(Object.entries(initial));
  return {
    get length() { return data.size; },
    clear: () => data.clear(),
    getItem: (k) => data.get(k) ?? null,
    key: (i) => [...data.keys()][i] ?? null,
    removeItem: (k) => void data.delete(k),
    setItem: (k, v) => void data.set(k, String(v)),
  };
}

const env = (storage: () => Storage | null, prefersDark = false, lang?: string): PrefsEnvironment => ({
  storage, prefersDark: () => prefersDark, browserLanguage: () => lang,
});

describe('preferences', () => {
  it('reads stored values and ignores anything but the exact ones', () => {
    const stored = memoryStorage({
      'tk.theme': 'dark', 'tk.lang': 'zh', 'tk.sidebarCollapsed': 'true', 'tk.hideToolCalls': 'TRUE', 'tk.hideThinking': 'true', 'tk.followActivity': 'FALSE',
      'tk.includeToolCalls': 'true', 'tk.checkUpdates': 'false', 'tk.conversationHidesThinking': 'false', 'tk.conversationHidesInjected': 'no',
    });
    expect(loadPreferences(env(() => stored, false, 'en-US'))).toEqual({
      theme: 'dark', lang: 'zh', sidebarCollapsed: true, hideTools: false, hideThinking: true, followActivity: true,
      includeTools: true, checkUpdates: false, conversationHides: { tools: true, thinking: false, injected: true },
    });
    // Following new activity is on by default; only exactly "false" turns it off.
    expect(loadPreferences(env(() => memoryStorage({ 'tk.followActivity': 'false' })))).toMatchObject({ followActivity: false });
  });

  it('falls back to the system theme and the browser language', () => {
    const stored = memoryStorage({ 'tk.theme': 'blue', 'tk.lang': 'fr' });
    expect(loadPreferences(env(() => stored, true, 'zh-TW'))).toMatchObject({ theme: 'dark', lang: 'zh' });
    expect(loadPreferences(env(() => stored, false, undefined))).toMatchObject({ theme: 'light', lang: 'en' });
  });

  it('survives storage that throws on every access', () => {
    const broken = {
      getItem: () => { throw new Error('SecurityError'); },
      setItem: () => { throw new Error('QuotaExceededError'); },
    } as unknown as Storage;
    const throwing = env(() => broken, true, 'en');
    expect(loadPreferences(throwing)).toEqual({
      theme: 'dark', lang: 'en', sidebarCollapsed: false, hideTools: false, hideThinking: false, followActivity: true,
      includeTools: false, checkUpdates: true, conversationHides: { tools: true, thinking: true, injected: true },
    });
    expect(() => writePref(throwing, 'tk.theme', 'light')).not.toThrow();
    const missing = env(() => { throw new Error('no storage'); });
    expect(readPref(missing, 'tk.theme')).toBeNull();
    expect(() => writePref(missing, 'tk.theme', 'light')).not.toThrow();
  });
});

describe('the insights range and bucket', () => {
  it('come back as they were saved, and as the default when unreadable', () => {
    const stored = memoryStorage();
    const here = env(() => stored);
    const choice = { range: { preset: 'custom' as const, first: '2025-03-01', last: '2025-04-15' }, bucket: 'week' as const };
    saveInsightsChoice(choice, here);
    expect(loadInsightsChoice(here)).toEqual(choice);
    saveInsightsChoice({ range: { preset: 'all' }, bucket: 'month' }, here);
    expect(loadInsightsChoice(here)).toEqual({ range: { preset: 'all' }, bucket: 'month' });
    const garbled = env(() => memoryStorage({ 'tk.insightsRange': 'custom:x:y', 'tk.insightsBucket': 'hour' }));
    expect(loadInsightsChoice(garbled)).toEqual(DEFAULT_INSIGHTS_CHOICE);
  });
});
