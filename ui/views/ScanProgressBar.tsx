// The bar under the scan notice: sources handled of the total, messages per
// second, the time left and the agent being read. It subscribes to the
// scan's progress alone, so a step redraws only this bar.
import { useSyncExternalStore } from 'react';
import type { Translate } from '../i18n';
import { agentInfo, isAgentId } from '../model/session';
import type { ScanProgress } from '../scan/progress';
import type { Store } from '../state/store';

export function formatDuration(seconds: number, t: Translate): string {
  const whole = Math.max(0, Math.round(seconds));
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const sec = whole % 60;
  if (h > 0) return t('durationHours', { h, m });
  if (m > 0) return t('durationMinutes', { m, sec });
  return t('durationSeconds', { sec });
}

export function scanProgressDetails(progress: ScanProgress, t: Translate): string {
  if (progress.phase === 'index') return t('scanIndexing');
  const parts = [t('scanRate', { rate: progress.messagesPerSecond.toLocaleString('en-US') })];
  parts.push(progress.secondsLeft === null ? t('scanTimeEstimating') : t('scanTimeLeft', { time: formatDuration(progress.secondsLeft, t) }));
  if (progress.agent !== null) {
    parts.push(t('scanCurrentAgent', { agent: isAgentId(progress.agent) ? agentInfo(progress.agent).label : progress.agent }));
  }
  return parts.join(' · ');
}

export function ScanProgressBar({ store, t }: { store: Store<ScanProgress | null>; t: Translate }) {
  const progress = useSyncExternalStore(store.subscribe, store.getState);
  if (!progress || progress.total === 0) return null;
  return (
    <div className="scan-progress" data-scan-progress={progress.phase}>
      <progress max={progress.total} value={progress.done} aria-label={t('scanProgressLabel')} />
      <span className="scan-progress-text">{scanProgressDetails(progress, t)}</span>
    </div>
  );
}
