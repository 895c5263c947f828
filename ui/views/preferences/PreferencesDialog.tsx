// The preferences in one place: appearance, reading, export, the archive's
// kept copies and updates. Every choice applies at once and is stored; the
// kept copies are the core's, asked for when the dialog opens.
import { useCallback, useEffect, useState } from 'react';
import { formatBytes, type Language, type MessageKey, type Translate } from '../../i18n';
import type { ConversationHides, Theme } from '../../prefs/storage';
import type { ForgetResult, KeptCopiesStatus } from '../../state/records';
import { errorText } from '../../bridge';
import { ConfirmDialog, Dialog } from '../dialog/Dialog';
import type { ExportChoices } from '../../export/choices';
import { ExportFormatSelect } from '../ExportFormatSelect';

export interface PreferenceValues {
  theme: Theme;
  setTheme(theme: Theme): void;
  lang: Language;
  setLanguage(lang: Language): void;
  followActivity: boolean;
  setFollowActivity(value: boolean): void;
  includeTools: boolean;
  setIncludeTools(value: boolean): void;
  checkUpdates: boolean;
  setCheckUpdates(value: boolean): void;
  conversationHides: ConversationHides;
  setConversationHides(hides: ConversationHides): void;
}

// What the dialog asks of the core about kept copies.
export interface KeptCopiesOperations {
  keptCopiesStatus(): Promise<KeptCopiesStatus>;
  setKeepCopies(enabled: boolean): Promise<KeptCopiesStatus>;
  forgetRemovedSessions(): Promise<ForgetResult>;
}

export interface PreferencesDialogProps {
  t: Translate;
  prefs: PreferenceValues;
  exportChoices: ExportChoices;
  kept: KeptCopiesOperations;
  // Sessions were forgotten: the list is read again.
  onForgotten: (result: ForgetResult) => void;
  onOpenSources: () => void;
  onClose: () => void;
}

type Question = 'forget-all' | 'keep-off' | null;

// Both questions end in forgetting the removed sessions, or in nothing.
const QUESTIONS: Record<NonNullable<Question>, { title: MessageKey; body: MessageKey; confirm: MessageKey; cancel: MessageKey }> = {
  'forget-all': { title: 'forgetAllTitle', body: 'forgetAllBody', confirm: 'forget', cancel: 'cancel' },
  'keep-off': { title: 'keepOffTitle', body: 'keepOffBody', confirm: 'forgetThem', cancel: 'keepThem' },
};

function Check({ label, checked, onChange, action, disabled, hint }: { label: string; checked: boolean; onChange: (v: boolean) => void; action: string; disabled?: boolean; hint?: string }) {
  return (
    <label className="prefs-check" title={hint}>
      <input type="checkbox" checked={checked} disabled={disabled} data-action={action} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

function useKeptCopies(kept: KeptCopiesOperations) {
  const [status, setStatus] = useState<KeptCopiesStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const run = useCallback(async <T,>(work: () => Promise<T>): Promise<T | null> => {
    setBusy(true);
    setError(null);
    try {
      return await work();
    } catch (failure) {
      setError(errorText(failure));
      return null;
    } finally {
      setBusy(false);
    }
  }, []);
  const refresh = useCallback(() => run(() => kept.keptCopiesStatus().then((s) => (setStatus(s), s))), [kept, run]);
  useEffect(() => void refresh(), [refresh]);
  return { status, setStatus, error, busy, run, refresh };
}

export function PreferencesDialog({ t, prefs, exportChoices, kept, onForgotten, onOpenSources, onClose }: PreferencesDialogProps) {
  const copies = useKeptCopies(kept);
  const { status } = copies;
  const [question, setQuestion] = useState<Question>(null);
  const [done, setDone] = useState<string | null>(null);
  const hides = prefs.conversationHides;

  const setKeep = async (enabled: boolean) => {
    const next = await copies.run(() => kept.setKeepCopies(enabled));
    if (!next) return;
    copies.setStatus(next);
    // Copies already kept stay until the user says otherwise.
    if (!enabled && next.removedSessions > 0) setQuestion('keep-off');
  };
  const forgetRemoved = async () => {
    setQuestion(null);
    const result = await copies.run(() => kept.forgetRemovedSessions());
    if (!result) return;
    setDone(t('forgotten', { n: result.forgotten, size: formatBytes(result.freedBytes) }));
    onForgotten(result);
    void copies.refresh();
  };

  const removed = status?.removedSessions ?? 0;
  let space: string;
  if (copies.error !== null) space = t('keptSpaceFailed', { error: copies.error });
  else if (!status) space = t('keptSpaceLoading');
  else space = t('keptSpace', { size: formatBytes(status.bytes), n: status.copies, removed: status.removedSessions });

  return (
    <>
      <Dialog
        title={t('preferences')}
        name="preferences"
        className="prefs-dialog"
        onClose={() => question === null && onClose()}
        actions={
          <button type="button" className="btn primary" data-action="close-preferences" onClick={onClose}>
            {t('close')}
          </button>
        }
      >
        <fieldset className="prefs-section">
          <legend>{t('prefsAppearance')}</legend>
          <div className="prefs-row">
            <label htmlFor="prefs-theme">{t('prefsTheme')}</label>
            <select id="prefs-theme" data-action="theme" value={prefs.theme} onChange={(e) => prefs.setTheme(e.target.value === 'dark' ? 'dark' : 'light')}>
              <option value="light">{t('prefsThemeLight')}</option>
              <option value="dark">{t('prefsThemeDark')}</option>
            </select>
            <label htmlFor="prefs-language">{t('prefsLanguage')}</label>
            <select id="prefs-language" data-action="language" value={prefs.lang} onChange={(e) => prefs.setLanguage(e.target.value === 'zh' ? 'zh' : 'en')}>
              <option value="en">English</option>
              <option value="zh">中文</option>
            </select>
          </div>
        </fieldset>

        <fieldset className="prefs-section">
          <legend>{t('prefsReading')}</legend>
          <Check label={t('followActivity')} hint={t('followActivityHint')} checked={prefs.followActivity} onChange={prefs.setFollowActivity} action="follow-activity" />
          <div className="prefs-note">{t('prefsConversationHides')}</div>
          <Check label={t('prefsHideTools')} checked={hides.tools} onChange={(v) => prefs.setConversationHides({ ...hides, tools: v })} action="hides-tools" />
          <Check label={t('prefsHideThinking')} checked={hides.thinking} onChange={(v) => prefs.setConversationHides({ ...hides, thinking: v })} action="hides-thinking" />
          <Check label={t('prefsHideInjected')} checked={hides.injected} onChange={(v) => prefs.setConversationHides({ ...hides, injected: v })} action="hides-injected" />
        </fieldset>

        <fieldset className="prefs-section">
          <legend>{t('prefsExport')}</legend>
          <div className="prefs-row">
            <ExportFormatSelect t={t} id="prefs-export-format" choices={exportChoices} />
            <Check label={t('includeTools')} checked={prefs.includeTools} onChange={prefs.setIncludeTools} action="include-tools" />
          </div>
        </fieldset>

        <fieldset className="prefs-section">
          <legend>{t('prefsArchive')}</legend>
          <Check
            label={t('keepCopies')}
            checked={status?.enabled ?? true}
            disabled={!status || copies.busy}
            onChange={(v) => void setKeep(v)}
            action="keep-copies"
          />
          <p className="prefs-hint">{t('keepCopiesHint')}</p>
          <p className={`prefs-note${copies.error !== null ? ' failed' : ''}`} data-kept-space="" role="status">
            {space}
          </p>
          {done !== null && <p className="prefs-note" role="status" data-forget-outcome="">{done}</p>}
          <div className="prefs-buttons">
            <button type="button" className="btn" data-action="forget-removed" disabled={!status || copies.busy || removed === 0} onClick={() => setQuestion('forget-all')}>
              {t('forgetAllRemoved')}
            </button>
            <button type="button" className="btn" data-action="open-sources" title={t('openSourcesHint')} onClick={onOpenSources}>
              {t('openSources')}
            </button>
          </div>
        </fieldset>

        <fieldset className="prefs-section">
          <legend>{t('prefsUpdates')}</legend>
          <Check label={t('checkUpdatesAtStart')} checked={prefs.checkUpdates} onChange={prefs.setCheckUpdates} action="check-updates" />
        </fieldset>
      </Dialog>
      {question !== null && (
        <ConfirmDialog
          name={question === 'forget-all' ? 'forget-removed' : 'keep-off'}
          title={t(QUESTIONS[question].title)}
          body={<p>{t(QUESTIONS[question].body, { n: removed })}</p>}
          confirmLabel={t(QUESTIONS[question].confirm)}
          cancelLabel={t(QUESTIONS[question].cancel)}
          onConfirm={() => void forgetRemoved()}
          onCancel={() => setQuestion(null)}
        />
      )}
    </>
  );
}
