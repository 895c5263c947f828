// "N sources could not be read, M lines skipped", by the language's plural
// rules: the scan notice and the Sources view say the same two figures.
import { pluralKey, type Language, type Translate } from '../../i18n';

export interface UnreadFigures {
  failedSources: number;
  skippedLines: number;
}

export function unreadFiguresText(figures: UnreadFigures, lang: Language, t: Translate): string {
  return t('scanFigures', {
    unread: t(pluralKey(lang, 'sourcesUnread', figures.failedSources), { n: figures.failedSources }),
    skipped: t(pluralKey(lang, 'linesSkipped', figures.skippedLines), { n: figures.skippedLines }),
  });
}
