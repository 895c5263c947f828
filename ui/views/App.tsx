// The main view: puts the window together from the pipeline's parts (sync
// controller, exports, live archive, the page's operations) and the views:
// sidebar and main pane, the shortcuts, the link handler and the start-up work.
import { sessionTotalsQuery } from './insights/SessionCost';
import { lazy, Suspense, useCallback, useDeferredValue, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { APP_VERSION, makeTranslate, type Language } from '../i18n';
import type { PageOperations } from '../operations';
import type { SyncController } from '../sync/controller';
import { agentCounts, browseView, chipAgents, createBrowseIndex, knownAgents, sortByRecency, stepSelection, totals, type AgentFilter } from './browse';
import { usePreparedFilters } from './usePreparedFilters';
import { Conversation, EmptyState } from './Content';
import type { ExportActions } from '../export/actions';
import type { ExportState } from '../export/flows';
import { handleShortcut } from './keyboard';
import { installLinkHandler } from './links';
import { relaxFiltersFor } from './messages/filters';
import { Notices } from './Notices';
import { hitKey, SearchState, type MessageHit } from './search/searchState';
import { stepHit } from './search/hitWalk';
import { useMatchHighlight } from './search/matchHighlight';
import { Sidebar } from './Sidebar';
import { usePreferences } from './usePreferences';
import { useStartSession } from './startSession';
import { Toolbar } from './Toolbar';
import { resumeTarget } from '../live/resume';
import type { LiveFollow } from '../live/follow';
import type { InsightsPick } from './insights/InsightsView';
import { ListFilterNote } from './insights/ListFilterNote';
import { InsightsBoundary } from './insights/InsightsBoundary';
import { applyListFilter, withPick, type ListFilter } from '../insights/listFilter';
import { useSourcesView } from './sources/useSourcesView';
import type { SessionSummaryRow } from '../model/session';
import { resolveAlias } from '../state/aliases';
import { conversationFilters, conversationOnly } from './usePreferences';
import { PreferencesDialog } from './preferences/PreferencesDialog';
import { useExportChoices } from '../export/choices';
import { ConfirmDialog } from './dialog/Dialog';
import { SessionMenu, type MenuPlace } from './archive/SessionMenu';
import { ShortcutsHelp } from './help/ShortcutsHelp';
import { scrollConversationTo } from './conversationEdges';
import { resumeCopiedText } from '../live/resume';
import { afterForgetting, useForgetSession, type ForgetHost } from './archive/forget';

// The charts load with the view, not with the page, so they cost the start nothing.
const InsightsView = lazy(() => import('./insights/InsightsView').then((m) => ({ default: m.InsightsView })));

export interface UpdateSlots {
  footerLink: ReactNode;
  card: ReactNode;
  overlay: ReactNode;
  dialogOpen: boolean;
  checkSilently: () => void;
}

export interface AppProps {
  controller: SyncController;
  // Everything else the views ask of the core and the shell.
  operations: PageOperations;
  exports?: ExportActions | null;
  updates?: (t: ReturnType<typeof makeTranslate>, lang: Language) => UpdateSlots;
  // Following the agents while they write (absent in tests of the views).
  live?: LiveFollow | null;
}

const idleExports: ExportState = { busy: false, error: null, result: null };
const noExports = { getState: () => idleExports, subscribe: () => () => undefined };

export function App({ controller, operations, exports = null, updates, live = null }: AppProps) {
  const prefs = usePreferences();
  const exportChoices = useExportChoices();
  const { theme, lang, filters, setFilters, followActivity, includeTools } = prefs;
  const [agentFilter, setAgentFilter] = useState<AgentFilter>('all');
  const [prefsOpen, setPrefsOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [menu, setMenu] = useState<MenuPlace | null>(null);
  const [insightsOpen, setInsightsOpen] = useState(false);
  const [listFilter, setListFilter] = useState<ListFilter>({});
  const t = useMemo(() => makeTranslate(lang), [lang]);

  const sync = useSyncExternalStore(controller.subscribe, controller.getState);
  const exportSource = exports ?? noExports;
  const exportState = useSyncExternalStore(exportSource.subscribe, exportSource.getState);

  const [search] = useState(() => new SearchState(operations.searchMessages, operations.cancelSearch, operations.parseSearchQuery, operations.countSearchMatches));
  const searchSnap = useSyncExternalStore(search.subscribe, search.getSnapshot);
  useEffect(() => () => search.dispose(), [search]);
  const searchInput = useRef<HTMLInputElement | null>(null);

  // --- pipeline wiring -------------------------------------------------------
  useEffect(() => {
    live?.setEnabled(followActivity);
  }, [followActivity, live]);
  useEffect(() => {
    operations.setTrayLocale(lang);
  }, [lang, operations]);
  useEffect(() => {
    controller.setFilterRelaxer((message) => setFilters((current) => relaxFiltersFor(message, current)));
    return () => controller.setFilterRelaxer(undefined);
  }, [controller]);
  const sourcesView = useSourcesView(t, lang, sync, operations);
  const updateSlots = updates?.(t, lang);
  const checkSilently = prefs.checkUpdates ? updateSlots?.checkSilently : undefined;
  // The controller runs its start-up scan once however often it is asked; the
  // silent update check is made once per mount (a ref outlives the second
  // run of effects in development).
  useEffect(() => void controller.runStartupScan(), [controller]);
  const updateChecked = useRef(false);
  useEffect(() => {
    if (updateChecked.current || !checkSilently) return;
    updateChecked.current = true;
    checkSilently();
  }, [checkSilently]);
  useEffect(() => installLinkHandler(document, operations.openUrl), [operations]);

  // --- derived lists -------------------------------------------------------
  // While a scan adds sessions one by one, the list is redrawn at the pace
  // the page can afford; a newer list replaces a redraw that is under way.
  // (Until a deferred list catches up, an empty one is still loading.)
  // The scan status is deferred with it, so the notice never reports a scan
  // done before the list it found is on screen.
  const listed = useMemo(() => ({ sessions: sync.sessions, scanStatus: sync.scanStatus }), [sync.sessions, sync.scanStatus]);
  const drawn = useDeferredValue(listed);
  const sessions = drawn.sessions;
  const sorted = useMemo(() => sortByRecency(sessions), [sessions]);
  // Each agent filter's rows are built once per list, so switching filters
  // (and back) costs a lookup, not a pass over the archive; a day or project
  // picked in the insights narrows that view further.
  const browseIndex = useMemo(() => createBrowseIndex(sorted), [sorted]);
  const view = useMemo(() => {
    const byAgent = browseIndex.view(agentFilter);
    const narrowed = applyListFilter(byAgent.filtered, listFilter);
    return narrowed === byAgent.filtered ? byAgent : browseView(narrowed);
  }, [browseIndex, agentFilter, listFilter]);
  const known = useMemo(() => knownAgents(sync.detectedAgents, sessions), [sync.detectedAgents, sessions]);
  const counts = useMemo(() => agentCounts(sessions), [sessions]);
  const chips = useMemo(() => chipAgents(known, counts, agentFilter), [known, counts, agentFilter]);
  // Every chip's rows are built while the page is idle, so no click builds
  // them, once the scan has stopped changing the list.
  usePreparedFilters(browseIndex, chips, drawn.scanStatus?.kind !== 'scanning');
  const allTotals = useMemo(() => totals(sessions), [sessions]);
  const listedSelection = useMemo(
    () => (sync.selectedId === null ? undefined : sync.sessions.find((s) => s.id === sync.selectedId)),
    [sync.sessions, sync.selectedId],
  );
  // An open session whose source went while it was read stays open, shown
  // as a kept copy, until the next scan lists it with the core's date.
  // (While a scan runs it may still be listed under a new id.)
  const scanning = sync.scanStatus?.kind === 'scanning';
  const lastShown = useRef<SessionSummaryRow | undefined>(undefined);
  const selected = useMemo(() => {
    const last = lastShown.current;
    if (listedSelection || last === undefined || last.id !== sync.selectedId || !sync.recentSessions.has(last.id)) return listedSelection;
    return last.removedAt !== undefined || scanning ? last : { ...last, removedAt: new Date().toISOString() };
  }, [listedSelection, sync.selectedId, sync.recentSessions, scanning]);
  lastShown.current = selected;
  // Built on the first hit drawn, not on every change of the list.
  const messageCount = useMemo(() => {
    let byId: Map<string, number> | null = null;
    return (id: string) => (byId ??= new Map(sync.sessions.map((s) => [s.id, s.messageCount]))).get(id);
  }, [sync.sessions]);
  const sessionOf = useMemo(() => {
    let byId: Map<string, { updatedAt: string; project: string }> | null = null;
    return (id: string) => (byId ??= new Map(sync.sessions.map((s) => [s.id, { updatedAt: s.updatedAt, project: s.project }]))).get(id);
  }, [sync.sessions]);

  // --- actions -------------------------------------------------------------
  // An id remembered before its source moved opens the moved session.
  const aliases = sync.aliases;
  const userPicked = useRef(false);
  const selectSession = useCallback(
    (id: string) => {
      userPicked.current = true;
      setInsightsOpen(false);
      controller.selectSession(resolveAlias(aliases, id));
    },
    [controller, aliases],
  );
  const listedIds = useMemo(() => {
    let ids: Set<string> | null = null;
    return (id: string) => (ids ??= new Set(sessions.map((s) => s.id))).has(id);
  }, [sessions]);
  useStartSession(
    { ready: sync.listReady && sessions === sync.sessions, scanning, listed: listedIds, newest: sorted[0]?.id ?? null, aliases },
    sync.selectedId,
    controller.selectSession,
    userPicked,
  );
  const latestList = useRef({ list: view.filtered, sync });
  latestList.current = { list: view.filtered, sync };
  const forgetHost = useMemo<ForgetHost>(
    () => ({
      forgetSessions: (ids) => operations.forgetSessions(ids),
      list: () => latestList.current.list,
      selectedId: () => latestList.current.sync.selectedId,
      select: (id) => controller.selectSession(id),
      refresh: () => controller.runScan(false),
    }),
    [operations, controller],
  );
  const forgetting = useForgetSession(forgetHost);
  // The preferences forgot every removed session.
  const forgotRemoved = useCallback(() => {
    const removed = new Set(latestList.current.sync.sessions.filter((s) => s.removedAt !== undefined).map((s) => s.id));
    void afterForgetting(forgetHost, removed);
  }, [forgetHost]);
  const askForget = useCallback(
    (id: string) => {
      setMenu(null);
      const summary = latestList.current.sync.sessions.find((s) => s.id === id);
      if (summary) forgetting.ask(summary);
    },
    [forgetting],
  );
  // The list's menu copies any listed session's resume command; the answer
  // shows as a notice, as the menu closes.
  const [resumeNote, setResumeNote] = useState<{ ok: boolean; text: string } | null>(null);
  const resumeOf = useCallback((id: string) => {
    const summary = latestList.current.sync.sessions.find((s) => s.id === id);
    return summary ? resumeTarget(summary) : null;
  }, []);
  const resumableId = useCallback((id: string) => resumeOf(id) !== null, [resumeOf]);
  const copyResumeOf = useCallback(
    (id: string) => {
      setMenu(null);
      const target = resumeOf(id);
      if (!target) return;
      operations.copyResumeCommand(target).then(
        (copied) => setResumeNote({ ok: true, text: resumeCopiedText(copied, t) }),
        (error: unknown) => setResumeNote({ ok: false, text: t('resumeCopyFailed', { error: String(error) }) }),
      );
    },
    [resumeOf, operations, t],
  );
  const pickFromInsights = useCallback((pick: InsightsPick) => {
    if (pick.agent !== undefined) setAgentFilter(pick.agent);
    if (pick.day !== undefined || pick.project !== undefined) setListFilter((current) => withPick(current, pick));
  }, []);
  // The hit opened last: the query stays, so that n / N and Enter /
  // Shift+Enter in the box walk on from it.
  const [openedHit, setOpenedHit] = useState<string | null>(null);
  const openHit = useCallback(
    (hit: MessageHit) => {
      // A hit is a place in a conversation: Insights gives way to it.
      setInsightsOpen(false);
      userPicked.current = true;
      controller.openSearchHit(hit.sessionId, hit.messageId);
      setOpenedHit(hitKey(hit));
    },
    [controller],
  );
  const stepOpenedHit = useCallback(
    (step: 1 | -1) => {
      const snap = search.getSnapshot();
      if (snap.query.trim() === '') return false;
      const next = stepHit(snap.hits, openedHitRef.current, step);
      if (next) openHit(next);
      return next !== null;
    },
    [search, openHit],
  );
  const openedHitRef = useRef(openedHit);
  openedHitRef.current = openedHit;
  const searchWords = useMemo(() => {
    const syntax = searchSnap.syntax;
    return searchSnap.query.trim() === '' || !syntax ? [] : [...syntax.phrases, ...syntax.terms];
  }, [searchSnap.query, searchSnap.syntax]);
  useMatchHighlight('.content', '.message-list', searchWords);
  const exportOptions = { format: exportChoices.exportFormat, includeToolCalls: includeTools, inlineImages: exportChoices.inlineImages };
  const exportOne = () => {
    if (exports && selected && !exports.getState().busy) void exports.exportOne(selected, exportOptions);
  };
  const exportAll = () => {
    if (exports && sync.sessions.length > 0 && !exports.getState().busy) void exports.exportAll(exportOptions);
  };

  // The listener reads the latest values through a ref, so it is added once.
  const anyDialog = prefsOpen || helpOpen || forgetting.asking !== null || menu !== null || sourcesView.open;
  const latest = useRef({ view, sync, exportOne, dialogOpen: false, openSources: sourcesView.show, stepOpenedHit });
  latest.current = {
    view,
    sync,
    exportOne,
    dialogOpen: (updateSlots?.dialogOpen ?? false) || anyDialog,
    openSources: sourcesView.show,
    stepOpenedHit,
  };
  useEffect(() => {
    const stepSession = (step: 1 | -1) => {
      const now = latest.current;
      userPicked.current = true;
      controller.selectSession(stepSelection(now.view.filtered, now.sync.selectedId, step, now.view.positionOf));
    };
    const onKey = (event: KeyboardEvent) => {
      const now = latest.current;
      if (now.dialogOpen) return;
      handleShortcut(event, document.activeElement, {
        focusSearch: () => {
          const input = searchInput.current;
          if (!input || !input.isConnected) return false;
          input.focus();
          return true;
        },
        blurSearch: () => {
          const input = searchInput.current;
          if (!input || document.activeElement !== input) return false;
          input.blur();
          return true;
        },
        clearSearchAndJump: () => {
          search.setQuery('');
          controller.clearJumpTarget();
        },
        hasSessions: now.view.filtered.length > 0,
        hasSelection: now.sync.selectedId !== null,
        next: () => stepSession(1),
        previous: () => stepSession(-1),
        exportSelected: () => now.exportOne(),
        toggleInsights: () => setInsightsOpen((open) => !open),
        openSources: () => now.openSources(),
        openPreferences: () => setPrefsOpen(true),
        showHelp: () => setHelpOpen(true),
        toEdge: (edge) => scrollConversationTo(document.querySelector<HTMLElement>('.content'), edge),
        // The open conversation's own button, so that its answer shows there.
        copyResume: () => document.querySelector<HTMLButtonElement>('.content [data-action="copy-resume"]')?.click(),
        stepHit: (step) => now.stepOpenedHit(step),
      });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [controller, search]);

  const session = selected ? sync.recentSessions.get(selected.id) : undefined;
  const resume = useMemo(() => (selected ? resumeTarget(selected) : null), [selected]);
  // Keyed on nothing that changes: the header asks again when its session does.
  const loadSessionTotals = useMemo(
    () => (sessionId: string) => operations.loadInsights(sessionTotalsQuery(sessionId)).then((report) => report.totals),
    [operations],
  );
  const copyResume = useMemo(
    () => (resume ? () => operations.copyResumeCommand(resume) : null),
    [resume, operations],
  );
  // Hits found before the live archive stored news are marked as such: the
  // revision is noted whenever an answer replaces the hits (none before the
  // first answer).
  const [seenHits, setSeenHits] = useState(searchSnap.hits);
  const [hitsRevision, setHitsRevision] = useState<number | null>(null);
  if (seenHits !== searchSnap.hits) {
    setSeenHits(searchSnap.hits);
    setHitsRevision(sync.indexRevision);
  }
  const noLogsFound = sync.detectedAgents !== null && sync.detectedAgents.size === 0 && sync.sessions.length === 0;

  return (
    <div className="shell">
      <div className="app-row">
        {!prefs.sidebarCollapsed && (
          <Sidebar
            t={t}
            lang={lang}
            search={{
              input: searchInput,
              query: searchSnap.query,
              onQuery: (q) => search.setQuery(q),
              controls: searchSnap.controls,
              onControls: (c) => search.setControls(c),
              hits: searchSnap.hits,
              inFlight: searchSnap.inFlight,
              searching: searchSnap.searching,
              indexUpdating: scanning,
              indexChanged: !searchSnap.inFlight && hitsRevision !== null && sync.indexRevision !== hitsRevision,
              onSearchAgain: () => search.setQuery(searchSnap.query),
              onOpenHit: openHit,
              messageCount,
              sessionOf,
              syntax: searchSnap.syntax,
              count: searchSnap.count,
              limit: searchSnap.limit,
              onLoadMore: () => search.loadMore(),
              openedHit,
              onStepHit: stepOpenedHit,
            }}
            agents={{ chips, known, filter: agentFilter, onFilter: setAgentFilter }}
            list={{
              view,
              loading: !sync.listReady || sessions !== sync.sessions,
              selectedId: sync.selectedId,
              onSelect: selectSession,
              onMenu: setMenu,
              filterNote: <ListFilterNote filter={listFilter} t={t} lang={lang} onClear={() => setListFilter({})} />,
            }}
            footer={{
              version: APP_VERSION,
              link: updateSlots?.footerLink ?? <button type="button" className="link-button">{t('checkUpdates')}</button>,
              updateCard: updateSlots?.card ?? null,
            }}
          />
        )}
        <main className="main-pane">
          <Toolbar
            t={t}
            sidebarCollapsed={prefs.sidebarCollapsed}
            onToggleSidebar={prefs.toggleSidebar}
            title={selected ? selected.title : 'Threadkeep'}
            conversationOnly={conversationOnly(filters)}
            onConversationOnly={() => setFilters((current) => (conversationOnly(current) ? { hideTools: false, hideThinking: false } : conversationFilters(prefs.conversationHides)))}
            onOpenPreferences={() => setPrefsOpen(true)}
            scanKnown={sync.detectedAgents !== null}
            scanning={scanning}
            onRescan={() => void controller.runScan(true)}
            canExportAll={sync.sessions.length > 0 && !exportState.busy}
            canExportOne={selected !== undefined && !exportState.busy}
            onExportAll={exportAll}
            onExportOne={exportOne}
            exportChoices={exportChoices}
            insightsOpen={insightsOpen}
            onToggleInsights={() => setInsightsOpen((open) => !open)}
            onShowHelp={() => setHelpOpen(true)}
          />
          <Notices
            t={t}
            lang={lang}
            noLogsFound={noLogsFound}
            watchPolling={live?.polling ?? null}
            scanStatus={drawn.scanStatus}
            scanProgress={controller.scanProgress}
            scanDismissed={sync.scanNoticeDismissed}
            onDismissScan={() => controller.dismissScanNotice()}
            onShowSources={sourcesView.show}
            progress={exports?.progress ?? null}
            exportResult={exportState.result}
            onDismissResult={exports ? exports.dismissResult : () => undefined}
            exportError={exportState.error}
            onDismissError={exports ? exports.dismissError : () => undefined}
          />
          {forgetting.error !== null && (
            <div className="notice error" role="alert" data-notice="forget-error">
              <span className="notice-text">{t('forgetFailed', { error: forgetting.error })}</span>
              <button type="button" className="notice-close" title={t('close')} aria-label={t('dismissNotice')} onClick={forgetting.dismissError}>
                ×
              </button>
            </div>
          )}
          {resumeNote !== null && (
            <div className={`notice${resumeNote.ok ? '' : ' error'}`} role="status" data-notice="resume-copy">
              <span className="notice-text">{resumeNote.text}</span>
              <button type="button" className="notice-close" title={t('close')} aria-label={t('dismissNotice')} onClick={() => setResumeNote(null)}>
                ×
              </button>
            </div>
          )}
          <div className="content">
            {insightsOpen ? (
              <InsightsBoundary fallback={(error) => <div className="notice error inline" role="alert">{t('insightsFailed', { error })}</div>}>
              <Suspense fallback={<p className="loading-note">{t('insightsLoading')}</p>}>
                <InsightsView
                  t={t}
                  lang={lang}
                  theme={theme}
                  load={operations.loadInsights}
                  revision={scanning ? null : sync.scanStatus}
                  onPick={pickFromInsights}
                  selectedDay={listFilter.day ?? null}
                  agent={agentFilter}
                  project={listFilter.project}
                />
              </Suspense>
              </InsightsBoundary>
            ) : selected ? (
              <Conversation
                summary={selected}
                session={session}
                loadError={sync.loadError}
                loading={sync.loadingId === selected.id}
                filters={filters}
                onFiltersChange={setFilters}
                jumpTarget={sync.jumpTarget}
                lang={lang}
                t={t}
                onCopyResume={copyResume}
                onForget={() => forgetting.ask(selected)}
                loadTotals={loadSessionTotals}
                loadSessionLinks={operations.loadSessionLinks}
                onOpenSession={selectSession}
              />
            ) : (
              <EmptyState totals={allTotals} t={t} />
            )}
          </div>
        </main>
      </div>
      {sourcesView.element}
      {updateSlots?.overlay ?? null}
      {menu && <SessionMenu place={menu} t={t} onForget={askForget} canResume={resumableId} onCopyResume={copyResumeOf} onClose={() => setMenu(null)} />}
      {helpOpen && <ShortcutsHelp t={t} onClose={() => setHelpOpen(false)} />}
      {prefsOpen && (
        <PreferencesDialog
          t={t}
          prefs={prefs}
          exportChoices={exportChoices}
          kept={operations}
          onForgotten={forgotRemoved}
          onOpenSources={() => {
            setPrefsOpen(false);
            sourcesView.show();
          }}
          onClose={() => setPrefsOpen(false)}
        />
      )}
      {forgetting.asking && (
        <ConfirmDialog
          name="forget-session"
          title={t('forgetSessionTitle')}
          body={
            <>
              <p>{t('forgetSessionBody', { name: forgetting.asking.title })}</p>
              {forgetting.asking.removedAt === undefined && <p>{t('forgetSessionOnDisk')}</p>}
            </>
          }
          confirmLabel={t('forget')}
          cancelLabel={t('cancel')}
          onConfirm={() => void forgetting.confirm()}
          onCancel={forgetting.cancel}
        />
      )}
    </div>
  );
}
