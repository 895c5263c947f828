// The choice of export format, in the toolbar beside the export buttons and
// in the preferences; both show the same stored choice.
import type { MessageKey, Translate } from '../i18n';
import { EXPORT_FORMATS, isExportFormat, type ExportFormat } from '../export/formats';

const LABELS: Record<ExportFormat, MessageKey> = { markdown: 'exportFormatMarkdown', html: 'exportFormatHtml', json: 'exportFormatJson' };

export function ExportFormatSelect({ t, id, className, value, onChange }: { t: Translate; id: string; className?: string; value: ExportFormat; onChange: (format: ExportFormat) => void }) {
  return (
    <select
      id={id}
      className={className}
      data-action="export-format"
      aria-label={t('exportFormat')}
      title={t('exportFormatHint')}
      value={value}
      onChange={(e) => isExportFormat(e.target.value) && onChange(e.target.value)}
    >
      {EXPORT_FORMATS.map((format) => (
        <option key={format} value={format}>
          {t(LABELS[format])}
        </option>
      ))}
    </select>
  );
}
