// The page's sync controller: runs the scan (ui/scan/) that keeps the session
// list in step with the logs on disk, loads the session the user opens into a
// small memory of recent sessions, and hands sessions to the export. Its
// state is one immutable snapshot in a store that the views subscribe to.
import { errorText, type Invoke } from '../bridge';
import { withMatchedProject } from '../model/geminiProjects';
import { matchingProjects } from '../scan/matchedProjects';
import type { AgentId, ParseResult, Session, SessionMessage, SessionSummaryRow } from '../model/session';
import type { ParseTask } from '../parsers/pool';
import { createCoreScanner } from '../scan/core';
import { reportingFailureOf } from '../report';
import type { ScanProgress } from '../scan/progress';
import { createScan, type ScanRequest } from '../scan/scan';
import type { ScannerFactory } from '../scan/scanner';
import { summarySourceKey } from '../scan/plan';
import type { LogFile, SourceStateRow } from '../state/records';
import { parseOptionsFor } from '../scan/sourceStamp';
import { createStore, type Store } from '../state/store';
import { initialSyncState, type SyncState } from '../state/syncState';

export const RECENT_SESSION_LIMIT = 8;

export interface SyncDeps {
  invoke: Invoke;
  parse: (task: ParseTask) => Promise<ParseResult>;
  // Turns off the viewer filters that would hide `message` (owned by the views).
  relaxFiltersFor?: (message: SessionMessage) => void;
  // Where the scan reads, parses and writes its sources: the core, through
  // `invoke` (a test may watch it at work).
  scanner?: ScannerFactory;
}

export interface SyncController extends Store<SyncState> {
  // Counts, rate, time left and agent of the running scan; null otherwise.
  readonly scanProgress: Store<ScanProgress | null>;
  runScan(forced: boolean): Promise<void>;
  // Parses only the changed sources under these paths (a watcher's rescan);
  // the listing, the list shown and the prune still cover every source.
  scanChanged(roots: readonly string[]): Promise<void>;
  // The automatic scan at start-up; runs once however often it is asked for.
  runStartupScan(): Promise<void>;
  selectSession(id: string | null): void;
  openSearchHit(sessionId: string, messageId: string): void;
  clearJumpTarget(): void;
  dismissScanNotice(): void;
  setFilterRelaxer(relax: ((message: SessionMessage) => void) | undefined): void;
  // The remembered session, else the source parsed afresh without images
  // (and not remembered); null when the source yields no session.
  getSessionForExport(summary: SessionSummaryRow): Promise<Session | null>;
  // What the live archive (ui/live) drives the controller through.
  live: LiveSyncHost;
  dispose(): void;
}

// The controller as the live archive sees it: what the last listing and the
// cache know about each source, and a partial sync of the sources that changed.
export interface LiveSyncHost {
  getState(): SyncState;
  // Resolves when no scan runs (live changes never overlap a scan).
  whenIdle(): Promise<void>;
  // Listed sources by path with what the cache holds for them (absent when
  // nothing was stored yet).
  knownSources(): ReadonlyMap<string, SourceStateRow | null>;
  // Parses and stores `dirty` as a scan does, drops the vanished sources from
  // the list and the cache, and re-reads the open session when it changed.
  applyChanges(listed: readonly LogFile[], dirty: readonly LogFile[], vanished: readonly string[]): Promise<void>;
}

// Stores `session` as the newest entry and evicts the oldest others down to
// the limit; the one just stored always stays.
export function rememberSession(
  memory: ReadonlyMap<string, Session>,
  session: Session,
  limit: number = RECENT_SESSION_LIMIT,
): ReadonlyMap<string, Session> {
  const next = new Map(memory);
  next.delete(session.id);
  next.set(session.id, session);
  for (const id of next.keys()) {
    if (next.size <= limit) break;
    if (id !== session.id) next.delete(id);
  }
  return next;
}

// The remembered copy of `session` replaced in place: its age in the memory
// does not change.
export function replaceRemembered(memory: ReadonlyMap<string, Session>, session: Session): ReadonlyMap<string, Session> {
  const next = new Map(memory);
  next.set(session.id, session);
  return next;
}

export function createSyncController(deps: SyncDeps): SyncController {
  const store = createStore<SyncState>(initialSyncState());
  const patch = (fields: Partial<SyncState>) => store.update((state) => ({ ...state, ...fields }));
  const matchProjects = matchingProjects(deps.invoke);
  let relaxFiltersFor = deps.relaxFiltersFor;
  let activeScan: Promise<void> | null = null;
  let startupScan: Promise<void> | null = null;
  let disposed = false;
  // Every listed source with what the cache holds for it, from the last
  // listing and snapshot and every write since.
  const knownSources = new Map<string, SourceStateRow | null>();

  // --- the scan -------------------------------------------------------------

  const scanProgress = createStore<ScanProgress | null>(null);
  const scan = createScan({
    invoke: deps.invoke,
    scanner: deps.scanner ?? createCoreScanner(deps.invoke),
    state: store,
    progress: scanProgress,
    known: knownSources,
  });

  function startScan(request: ScanRequest): Promise<void> {
    // Scans never overlap: a request during a scan joins it.
    if (activeScan) return activeScan;
    activeScan = scan(request).finally(() => {
      activeScan = null;
    });
    return activeScan;
  }

  const runScan = (forced: boolean) => startScan({ forced });

  // --- opening a session ----------------------------------------------------

  let loadingNote: string | null = null;
  let loadGeneration = 0;
  let pendingJump: string | null = null;
  // What the last check saw; a check acts only when one of these changed.
  let seenSelectedId: string | null = null;
  let seenSummary: SessionSummaryRow | undefined;
  let seenMemory: ReadonlyMap<string, Session> | null = null;
  let lookupList: readonly SessionSummaryRow[] | null = null;
  let lookupId: string | null = null;
  let lookupResult: SessionSummaryRow | undefined;

  const selectedSummary = (state: SyncState): SessionSummaryRow | undefined => {
    if (state.sessions !== lookupList || state.selectedId !== lookupId) {
      lookupList = state.sessions;
      lookupId = state.selectedId;
      lookupResult = state.selectedId === null ? undefined : state.sessions.find((s) => s.id === state.selectedId);
    }
    return lookupResult;
  };

  async function load(summary: SessionSummaryRow): Promise<void> {
    loadingNote = summary.id;
    loadGeneration += 1;
    const generation = loadGeneration;
    patch({ loadingId: summary.id, loadError: null });
    try {
      const text = await deps.invoke('read_log_file', { path: summary.filePath });
      const result = await deps.parse({
        agent: summary.agent as AgentId,
        text,
        filePath: summary.filePath,
        options: parseOptionsFor(summary.sourceStamp, { media: 'embedded' }),
      });
      // The user opened another session meanwhile.
      if (generation !== loadGeneration || disposed) return;
      // A source without a session stores nothing; the view keeps loading.
      if (!result.session) return;
      const session = withMatchedProject(result.session, summary);
      if (pendingJump !== null && relaxFiltersFor) {
        const target = session.messages.find((message) => message.id === pendingJump);
        if (target) relaxFiltersFor(target);
      }
      store.update((state) => ({ ...state, recentSessions: rememberSession(state.recentSessions, session) }));
    } catch (error) {
      if (generation === loadGeneration && !disposed) patch({ loadError: errorText(error) });
    } finally {
      if (generation === loadGeneration && !disposed) {
        loadingNote = null;
        patch({ loadingId: null });
      }
    }
  }

  function checkSelection(): void {
    const state = store.getState();
    const summary = selectedSummary(state);
    if (state.selectedId === seenSelectedId && summary === seenSummary && state.recentSessions === seenMemory) return;
    seenSelectedId = state.selectedId;
    seenSummary = summary;
    seenMemory = state.recentSessions;
    if (state.selectedId === null || !summary) return;
    if (state.recentSessions.has(state.selectedId) || loadingNote === state.selectedId) return;
    void load(summary);
  }

  const unsubscribe = store.subscribe(checkSelection);

  function selectSession(id: string | null): void {
    pendingJump = null;
    patch({ selectedId: id, jumpTarget: null, loadError: null });
  }

  function openSearchHit(sessionId: string, messageId: string): void {
    const remembered = store.getState().recentSessions.get(sessionId);
    const target = messageId ? remembered?.messages.find((message) => message.id === messageId) : undefined;
    if (target && relaxFiltersFor) relaxFiltersFor(target);
    pendingJump = messageId || null;
    patch({ selectedId: sessionId, jumpTarget: messageId || null, loadError: null });
  }

  async function getSessionForExport(summary: SessionSummaryRow): Promise<Session | null> {
    const remembered = store.getState().recentSessions.get(summary.id);
    if (remembered) return remembered;
    const text = await deps.invoke('read_log_file', { path: summary.filePath });
    const result = await deps.parse({
      agent: summary.agent as AgentId,
      text,
      filePath: summary.filePath,
      // Exports carry the images (beside Markdown, inside HTML and JSON).
      options: parseOptionsFor(summary.sourceStamp, { media: 'embedded' }),
    });
    return result.session && withMatchedProject(result.session, summary);
  }

  // --- following changes live -------------------------------------------------

  // The open session is read again with its images when its source changed,
  // and replaces its remembered copy, so the view appends without a reload.
  async function refreshOpenSession(changed: readonly LogFile[]): Promise<void> {
    const state = store.getState();
    const summary = selectedSummary(state);
    if (!summary || !state.recentSessions.has(summary.id)) return;
    const file = changed.find((f) => f.path === summarySourceKey(summary));
    if (!file) return;
    const generation = loadGeneration;
    try {
      const text = await deps.invoke('read_log_file', { path: file.path });
      const result = await deps.parse({
        agent: file.agent as AgentId,
        text,
        filePath: file.path,
        options: parseOptionsFor(file.stamp, { media: 'embedded' }),
      });
      // Another session was opened meanwhile, or the source yields nothing now.
      if (generation !== loadGeneration || disposed || !result.session) return;
      const session = withMatchedProject(result.session, summary);
      store.update((current) =>
        current.recentSessions.has(session.id)
          ? { ...current, recentSessions: replaceRemembered(current.recentSessions, session) }
          : current,
      );
    } catch {
      // The remembered copy stays; the next change tries again.
    }
  }

  const live: LiveSyncHost = {
    getState: store.getState,
    async whenIdle() {
      while (activeScan) await activeScan.catch(() => undefined);
    },
    knownSources: () => knownSources,
    async applyChanges(listed, dirty, vanished) {
      for (const file of listed) if (!knownSources.has(file.path)) knownSources.set(file.path, null);
      if (vanished.length > 0) {
        const gone = new Set(vanished);
        for (const key of gone) knownSources.delete(key);
        store.update((state) => ({
          ...state,
          sessions: state.sessions.filter((summary) => !gone.has(summarySourceKey(summary))),
        }));
        deps.invoke('prune_cache', { keepSourceKeys: [...knownSources.keys()] }).catch(reportingFailureOf('prune_cache'));
      }
      if (dirty.length > 0) {
        await Promise.all([scan.parseSources(dirty), refreshOpenSession(dirty)]);
      }
      if (dirty.length > 0 || vanished.length > 0) {
        // As at the end of a scan: new Gemini sessions may take a directory.
        store.update((state) => ({
          ...state,
          sessions: dirty.length > 0 ? matchProjects(state.sessions) : state.sessions,
          indexRevision: state.indexRevision + 1,
        }));
      }
    },
  };

  return {
    getState: store.getState,
    subscribe: store.subscribe,
    scanProgress,
    live,
    runScan,
    scanChanged: (roots) => startScan({ forced: false, roots }),
    runStartupScan() {
      startupScan ??= runScan(false);
      return startupScan;
    },
    selectSession,
    openSearchHit,
    clearJumpTarget() {
      pendingJump = null;
      patch({ jumpTarget: null });
    },
    dismissScanNotice() {
      patch({ scanNoticeDismissed: true });
    },
    setFilterRelaxer(relax) {
      relaxFiltersFor = relax;
    },
    getSessionForExport,
    dispose() {
      disposed = true;
      unsubscribe();
    },
  };
}
