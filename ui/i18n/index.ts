// Translation, language detection, count words and date formatting. Every
// visible text of the page goes through `translate` with one of the two tables.
import { en, type MessageKey } from './en';
import { zh } from './zh';

export type Language = 'en' | 'zh';
export type { MessageKey };
export type TranslateParams = Record<string, string | number>;
export type Translate = (key: MessageKey, params?: TranslateParams) => string;

const tables: Record<Language, Readonly<Record<string, string>>> = { en, zh };

export function tableFor(lang: Language): Readonly<Record<string, string>> {
  return tables[lang];
}

// Fills "{name}" placeholders from `params`. A counted text is held as two
// forms, `${key}_one` and `${key}_other`, picked by the language's plural
// rules from `count` (or else `n`; a grouped number such as "1,234" is read
// as its value). A "{s}" still in a text gets "s" unless the count is one.
// The template is read in one pass, so a value that itself holds braces (a
// typed query) is inserted as it is and never read as a placeholder.
export function translate(table: Readonly<Record<string, string>>, key: string, params?: TranslateParams, lang: Language = 'en'): string {
  const has = (name: string) => Object.prototype.hasOwnProperty.call(table, name);
  const count = countOf(params);
  const plural = !has(key) && has(`${key}_other`) ? pluralKey(lang, key, count ?? Number.NaN) : key;
  const text = has(plural) ? table[plural] : key;
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => {
    if (Object.prototype.hasOwnProperty.call(params, name)) return String(params[name]);
    if (name !== 's') return whole;
    return count !== undefined && pluralKey(lang, 'x', count) === 'x_one' ? '' : 's';
  });
}

function countOf(params: TranslateParams | undefined): number | undefined {
  const raw = params?.count ?? params?.n;
  if (raw === undefined) return undefined;
  if (typeof raw === 'number') return raw;
  const value = Number(raw.replace(/[,\s\u00a0\u202f]/g, ''));
  return Number.isNaN(value) ? undefined : value;
}

export function makeTranslate(lang: Language): Translate {
  const table = tableFor(lang);
  return (key, params) => translate(table, key, params, lang);
}

// "zh" for any browser language tag beginning with zh, in any case.
export function detectLanguage(browserLanguage: string | undefined | null): Language {
  return typeof browserLanguage === 'string' && browserLanguage.toLowerCase().startsWith('zh') ? 'zh' : 'en';
}

export function parseLanguage(value: string | null): Language | null {
  return value === 'en' || value === 'zh' ? value : null;
}

// The key of a counted text's plural form, by the language's own plural
// rules: `${base}_one` or `${base}_other` (the two forms the tables hold;
// Chinese rules always pick the second).
const pluralRules = new Map<Language, Intl.PluralRules>();
export function pluralKey<B extends string>(lang: Language, base: B, n: number): `${B}_one` | `${B}_other` {
  let rules = pluralRules.get(lang);
  if (!rules) {
    rules = new Intl.PluralRules(documentLocale(lang));
    pluralRules.set(lang, rules);
  }
  return rules.select(n) === 'one' ? `${base}_one` : `${base}_other`;
}

export function documentLocale(lang: Language): string {
  return lang === 'zh' ? 'zh-CN' : 'en';
}

// One formatter per locale and shape, made on first use and kept.
const formatters = new Map<string, Intl.DateTimeFormat>();
const relativeFormatters = new Map<Language, Intl.RelativeTimeFormat>();

function formatterFor(lang: Language, withYear: boolean): Intl.DateTimeFormat {
  const id = `${lang}:${withYear}`;
  let formatter = formatters.get(id);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(lang === 'zh' ? 'zh-CN' : 'en-US', {
      ...(withYear ? { year: 'numeric' } : {}),
      month: 'short',
      day: 'numeric',
      hour: '2-digit',
      minute: '2-digit',
    });
    formatters.set(id, formatter);
  }
  return formatter;
}

function relativeFor(lang: Language): Intl.RelativeTimeFormat {
  let formatter = relativeFormatters.get(lang);
  if (!formatter) {
    formatter = new Intl.RelativeTimeFormat(documentLocale(lang), { numeric: 'auto', style: lang === 'en' ? 'short' : 'long' });
    relativeFormatters.set(lang, formatter);
  }
  return formatter;
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;

// Earlier today reads as "3 hr. ago"; another year carries the year; a time
// ahead of the clock (a skewed machine) is shown as it is. A text that does
// not parse as a date is shown unchanged.
export interface DateStyle {
  now?: Date;
  // For the list's rows: another year's date without its time, so that a
  // row's line is no longer than this year's.
  brief?: boolean;
}

export function formatDate(lang: Language, text: string, style: DateStyle = {}): string {
  const now = style.now ?? new Date();
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return text;
  const ago = now.getTime() - date.getTime();
  if (ago >= 0 && date.toDateString() === now.toDateString()) {
    if (ago < MINUTE) return relativeFor(lang).format(0, 'second');
    if (ago < HOUR) return relativeFor(lang).format(-Math.floor(ago / MINUTE), 'minute');
    return relativeFor(lang).format(-Math.floor(ago / HOUR), 'hour');
  }
  const otherYear = date.getFullYear() !== now.getFullYear();
  if (otherYear && style.brief) return briefFor(lang).format(date);
  return formatterFor(lang, otherYear).format(date);
}

const briefFormatters = new Map<Language, Intl.DateTimeFormat>();
function briefFor(lang: Language): Intl.DateTimeFormat {
  let formatter = briefFormatters.get(lang);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(lang === 'zh' ? 'zh-CN' : 'en-US', { year: 'numeric', month: 'short', day: 'numeric' });
    briefFormatters.set(lang, formatter);
  }
  return formatter;
}

export const APP_VERSION = '0.2.5';

// A size in bytes as the preferences show it: "0 B", "12.3 KB", "4.5 MB".
export function formatBytes(bytes: number): string {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${value} ${units[0]}` : `${value.toFixed(1)} ${units[unit]}`;
}
