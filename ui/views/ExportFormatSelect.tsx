// The choice of export format, in the preferences; the toolbar's menu names
// it on "Export all". Markdown comes twice:
// with its images as files beside it, or inside it as data URLs.
import type { MessageKey, Translate } from '../i18n';
import type { ExportChoices } from '../export/choices';
import type { ExportFormat } from '../export/formats';

interface Option {
  value: string;
  format: ExportFormat;
  inlineImages: boolean;
  label: MessageKey;
}

const OPTIONS: readonly Option[] = [
  { value: 'markdown', format: 'markdown', inlineImages: false, label: 'exportFormatMarkdown' },
  { value: 'markdown-inline', format: 'markdown', inlineImages: true, label: 'exportFormatMarkdownInline' },
  { value: 'html', format: 'html', inlineImages: false, label: 'exportFormatHtml' },
  { value: 'json', format: 'json', inlineImages: false, label: 'exportFormatJson' },
];

function chosenOption({ exportFormat, inlineImages }: ExportChoices): Option {
  return OPTIONS.find((o) => o.format === exportFormat && (o.format !== 'markdown' || o.inlineImages === inlineImages)) ?? OPTIONS[0];
}

// The chosen format's name, as the menu's "Export all" names it.
export function exportFormatLabel(choices: ExportChoices, t: Translate): string {
  return t(chosenOption(choices).label);
}

export function ExportFormatSelect({ t, id, className, choices }: { t: Translate; id: string; className?: string; choices: ExportChoices }) {
  const current = chosenOption(choices);
  const choose = (value: string) => {
    const option = OPTIONS.find((o) => o.value === value);
    if (!option) return;
    choices.setExportFormat(option.format);
    if (option.format === 'markdown') choices.setInlineImages(option.inlineImages);
  };
  return (
    <select id={id} className={className} data-action="export-format" aria-label={t('exportFormat')} title={t('exportFormatHint')} value={current.value} onChange={(e) => choose(e.target.value)}>
      {OPTIONS.map((option) => (
        <option key={option.value} value={option.value}>
          {t(option.label)}
        </option>
      ))}
    </select>
  );
}
