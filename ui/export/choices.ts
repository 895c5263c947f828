// The export choices kept between runs: the format, and whether Markdown
// carries its images inside the file. Stored like every other preference.
import { useEffect, useState } from 'react';
import { browserEnvironment, readPref, writePref, type PrefsEnvironment } from '../prefs/storage';
import { isExportFormat, type ExportFormat } from './formats';

export const EXPORT_PREF_KEYS = { format: 'tk.exportFormat', inlineImages: 'tk.exportInlineImages' } as const;

export interface ExportChoices {
  exportFormat: ExportFormat;
  setExportFormat(format: ExportFormat): void;
  inlineImages: boolean;
  setInlineImages(value: boolean): void;
}

export function readExportFormat(env: PrefsEnvironment): ExportFormat {
  const stored = readPref(env, EXPORT_PREF_KEYS.format);
  return isExportFormat(stored) ? stored : 'markdown';
}

export function useExportChoices(env: PrefsEnvironment = browserEnvironment): ExportChoices {
  const [exportFormat, setExportFormat] = useState(() => readExportFormat(env));
  const [inlineImages, setInlineImages] = useState(() => readPref(env, EXPORT_PREF_KEYS.inlineImages) === 'true');
  useEffect(() => writePref(env, EXPORT_PREF_KEYS.format, exportFormat), [env, exportFormat]);
  useEffect(() => writePref(env, EXPORT_PREF_KEYS.inlineImages, String(inlineImages)), [env, inlineImages]);
  return { exportFormat, setExportFormat, inlineImages, setInlineImages };
}
