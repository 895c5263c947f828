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

// Fills "{name}" placeholders from `params` and resolves "{s}" from the
// count `n` (no ending for exactly 1, also "s" when there is no `n`). In the
// scan summary the "{s}" after "file" follows `files` instead. The template is
// read in one pass, so a value that itself holds braces (a typed query) is
// inserted as it is and never read as a placeholder.
export function translate(table: Readonly<Record<string, string>>, key: string, params?: TranslateParams): string {
  const text = Object.prototype.hasOwnProperty.call(table, key) ? table[key] : key;
  if (!params) return text;
  const ending = (count: unknown) => (count !== undefined && Number(count) === 1 ? '' : 's');
  return text.replace(/\{(\w+)\}/g, (whole, name: string, offset: number) => {
    if (Object.prototype.hasOwnProperty.call(params, name)) return String(params[name]);
    if (name !== 's') return whole;
    if (key === 'scanDone' && text.slice(0, offset).endsWith('file')) return ending(params.files);
    return ending(params.n);
  });
}

export function makeTranslate(lang: Language): Translate {
  const table = tableFor(lang);
  return (key, params) => translate(table, key, params);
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

// One formatter per locale, made on first use and kept.
const formatters = new Map<Language, Intl.DateTimeFormat>();

function formatterFor(lang: Language): Intl.DateTimeFormat {
  let formatter = formatters.get(lang);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(lang === 'zh' ? 'zh-CN' : 'en-US', {
      month: 'short',
      day: 'numeric',
      hour: '2-digit',
      minute: '2-digit',
    });
    formatters.set(lang, formatter);
  }
  return formatter;
}

// A text that does not parse as a date is shown as it is.
export function formatDate(lang: Language, text: string): string {
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return text;
  return formatterFor(lang).format(date);
}

export const APP_VERSION = '0.2.5';
