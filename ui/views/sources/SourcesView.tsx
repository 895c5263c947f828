// The Sources view: per agent, the places looked at, the files found, read
// and cached, the kept copies, and every source that could not be read with
// its reason and path; then the agents' own retention settings and what
// Threadkeep keeps regardless. Opened from the scan notice's figures, a
// shortcut and the preferences; a dialog over the window.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { agentNames, isAgent } from '../../model/agents';
import type { SessionSummaryRow } from '../../model/session';
import type { SourceFigures } from '../../scan/failures';
import type { RetentionSetting, SourcePlace } from '../../state/records';
import type { PageOperations } from '../../operations';
import { errorText } from '../../bridge';
import type { Language, MessageKey, Translate } from '../../i18n';
import type { FailureKind } from './failureKinds';
import { unreadFiguresText } from './figuresText';
import { agentSourceRows, keptCopiesByAgent, type AgentSourceRow, type FailureRow } from './sourceRows';
import './sources.css';

export type SourcesOperations = Pick<PageOperations, 'listSourcePlaces' | 'readRetentionSettings' | 'copySourceReport'>;

export const FAILURE_KIND_LABEL: Readonly<Record<FailureKind, MessageKey>> = {
  'too-large': 'failureTooLarge',
  'invalid-utf8': 'failureInvalidUtf8',
  'parse-error': 'failureParseError',
  refused: 'failureRefused',
  database: 'failureDatabase',
  'too-deep': 'failureTooDeep',
  store: 'failureStore',
  unreadable: 'failureUnreadable',
};

type Loaded<T> = { state: 'loading' } | { state: 'done'; value: T } | { state: 'failed'; error: string };

// Asks once per opening; an answer after closing is dropped.
function useLoaded<T>(load: () => Promise<T>): Loaded<T> {
  const [loaded, setLoaded] = useState<Loaded<T>>({ state: 'loading' });
  useEffect(() => {
    let current = true;
    load().then(
      (value) => current && setLoaded({ state: 'done', value }),
      (error: unknown) => current && setLoaded({ state: 'failed', error: errorText(error) }),
    );
    return () => {
      current = false;
    };
  }, [load]);
  return loaded;
}

export interface SourcesViewProps {
  t: Translate;
  lang: Language;
  figures: SourceFigures;
  sessions: readonly SessionSummaryRow[];
  operations: SourcesOperations;
  onClose: () => void;
}

export function SourcesView({ t, lang, figures, sessions, operations, onClose }: SourcesViewProps) {
  const places = useLoaded(operations.listSourcePlaces);
  const retention = useLoaded(operations.readRetentionSettings);
  const kept = useMemo(() => keptCopiesByAgent(sessions), [sessions]);
  const rows = useMemo(
    () => agentSourceRows(places.state === 'done' ? places.value : [], figures, kept),
    [places, figures, kept],
  );
  const present = rows.filter((row) => row.present);
  const absent = rows.filter((row) => !row.present);
  const box = useRef<HTMLDivElement | null>(null);
  useEffect(() => box.current?.focus(), []);

  return (
    <div className="sources-overlay" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div
        className="sources-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="sources-title"
        tabIndex={-1}
        ref={box}
        data-view="sources"
        onKeyDown={(event) => {
          if (event.key !== 'Escape') return;
          event.stopPropagation();
          onClose();
        }}
      >
        <header className="sources-header">
          <h2 id="sources-title">{t('sourcesTitle')}</h2>
          <button type="button" className="sources-close" aria-label={t('close')} title={t('close')} onClick={onClose}>
            ×
          </button>
        </header>
        <p className="sources-intro">{t('sourcesIntro')}</p>
        <p className="sources-totals" data-sources-totals="">
          {unreadFiguresText(figures, lang, t)}
        </p>
        {places.state === 'loading' && <p className="loading-note">{t('sourcesPlacesLoading')}</p>}
        {places.state === 'failed' && (
          <p className="notice error inline" role="alert">
            {t('sourcesPlacesFailed', { error: places.error })}
          </p>
        )}
        {present.map((row) => (
          <AgentSection key={row.agent.id} row={row} t={t} lang={lang} operations={operations} />
        ))}
        {absent.length > 0 && places.state === 'done' && (
          <details className="sources-absent" data-sources-absent="">
            <summary>{t('sourcesNotFound', { n: absent.length })}</summary>
            {absent.map((row) => (
              <div key={row.agent.id} className="sources-absent-agent">
                <span className="sources-agent-name">{agentNames(row.agent, lang).label}</span>
                <PlaceList places={row.places} t={t} />
              </div>
            ))}
          </details>
        )}
        <Retention retention={retention} t={t} />
      </div>
    </div>
  );
}

function PlaceList({ places, t }: { places: readonly SourcePlace[]; t: Translate }) {
  if (places.length === 0) return null;
  return (
    <ul className="sources-places">
      {places.map((place) => (
        <li key={place.place} data-place-found={place.found ? 'true' : 'false'}>
          <code className="sources-path">{place.place}</code>{' '}
          <span className={place.found ? 'sources-found' : 'sources-missing'}>{t(place.found ? 'placeFound' : 'placeMissing')}</span>
        </li>
      ))}
    </ul>
  );
}

function Figure({ label, value, name }: { label: string; value: number; name: string }) {
  return (
    <div className="sources-figure" data-figure={name}>
      <dt>{label}</dt>
      <dd>{value.toLocaleString()}</dd>
    </div>
  );
}

function AgentSection({ row, t, lang, operations }: { row: AgentSourceRow; t: Translate; lang: Language; operations: SourcesOperations }) {
  return (
    <section className="sources-agent" data-sources-agent={row.agent.id}>
      <h3 className="sources-agent-name">
        {agentNames(row.agent, lang).label}
        {row.agent.formatInferred && (
          <span className="sources-inferred" data-format-inferred="" title={t('sourcesFormatInferredHint')}>
            {t('sourcesFormatInferred')}
          </span>
        )}
      </h3>
      <dl className="sources-figures">
        <Figure name="found" label={t('sourcesFilesFound')} value={row.found} />
        <Figure name="read" label={t('sourcesFilesRead')} value={row.read} />
        <Figure name="cached" label={t('sourcesFilesCached')} value={row.cached} />
        <Figure name="kept" label={t('sourcesKeptCopies')} value={row.kept} />
        <Figure name="skipped" label={t('sourcesLinesSkipped')} value={row.skippedLines} />
        <Figure name="failed" label={t('sourcesFailed')} value={row.failed} />
      </dl>
      {row.places.length > 0 && (
        <div className="sources-block">
          <h4>{t('sourcesPlaces')}</h4>
          <PlaceList places={row.places} t={t} />
        </div>
      )}
      {row.failures.length > 0 && (
        <div className="sources-block">
          <h4>{t('sourcesFailed')}</h4>
          <ul className="sources-failures">
            {row.failures.map((failure) => (
              <FailureItem key={failure.path} agent={row.agent.id} failure={failure} t={t} operations={operations} />
            ))}
          </ul>
          {row.failed > row.failures.length && <p className="sources-more">{t('sourcesMoreFailures', { n: row.failed - row.failures.length })}</p>}
        </div>
      )}
    </section>
  );
}

function FailureItem({ agent, failure, t, operations }: { agent: string; failure: FailureRow; t: Translate; operations: SourcesOperations }) {
  const [copied, setCopied] = useState<string | null>(null);
  const copy = useCallback(() => {
    operations.copySourceReport({ agent, kind: failure.kind, path: failure.path }).then(
      () => setCopied(t('reportCopied')),
      (error: unknown) => setCopied(t('resumeCopyFailed', { error: errorText(error) })),
    );
  }, [agent, failure, operations, t]);
  return (
    <li className="sources-failure" data-failure-kind={failure.kind}>
      <div className="sources-failure-head">
        <span className="sources-kind">{t(FAILURE_KIND_LABEL[failure.kind])}</span>
        <button type="button" className="btn sources-copy" title={t('copyReportHint')} onClick={copy}>
          {t('copyReport')}
        </button>
        {copied !== null && (
          <span className="sources-copied" role="status">
            {copied}
          </span>
        )}
      </div>
      <code className="sources-path" data-failure-path="">
        {failure.path}
      </code>
      <div className="sources-error" data-failure-error="">
        {failure.error}
      </div>
    </li>
  );
}

function retentionText(setting: RetentionSetting, t: Translate): string {
  switch (setting.note) {
    case 'set':
      return setting.value === null ? t('retentionUnset') : t('retentionSet', { days: setting.value, count: setting.value });
    case 'unset':
    case 'no-file':
      return t('retentionUnset');
    case 'too-large':
      return t('retentionUnreadable', { why: t('retentionWhyTooLarge') });
    case 'invalid':
      return t('retentionUnreadable', { why: t('retentionWhyInvalid') });
    default:
      return t('retentionUnreadable', { why: t('retentionWhyUnreadable') });
  }
}

function Retention({ retention, t }: { retention: Loaded<RetentionSetting[]>; t: Translate }): ReactNode {
  return (
    <section className="sources-retention" data-sources-retention="">
      <h3>{t('retentionTitle')}</h3>
      {retention.state === 'done' &&
        retention.value
          .filter((setting) => isAgent(setting.agent, 'claude-code') && setting.setting === 'cleanupPeriodDays')
          .map((setting) => (
            <p key={`${setting.agent}:${setting.setting}`} data-retention-note={setting.note}>
              {retentionText(setting, t)}
            </p>
          ))}
      <p className="sources-keeps">{t('retentionKeeps')}</p>
    </section>
  );
}
