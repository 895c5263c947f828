// The way to a new version when the package manager owns the program: a link
// to the version's release page, which the link handler hands to the
// desktop's opener. Without a page, only the hint remains.
import type { Translate } from '../i18n';
import type { UpdateSummary } from './summary';

export interface ReleasePageLinkProps {
  t: Translate;
  managed: NonNullable<UpdateSummary['packageManaged']>;
  className: string;
}

export function ReleasePageLink({ t, managed, className }: ReleasePageLinkProps) {
  if (!managed.releasePage) return null;
  return (
    <a className={className} href={managed.releasePage} rel="noreferrer">
      {t('updateReleasePage')}
    </a>
  );
}
