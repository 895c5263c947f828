// The page's scan and sync controller: keeps the session list in step with the
// logs on disk, loads the session the user opens into a small memory of
// recent sessions, and hands sessions to the export. Its state is one
// immutable snapshot in a store that the views subscribe to.
import type { CommandName } from '../bridge';
import { matchGeminiProjects } from '../model/geminiProjects';
import { toSessionSummary } from '../model/rules';
import {
  PARSER_VERSION,
  type AgentId,
  type ParseOptions,
  type ParseResult,
  type Session,
  type SessionMessage,
  type SessionSummaryRow,
} from '../model/session';
import { mergeSessions, planSync, summarySourceKey } from './plan';
import type { CacheSnapshot, CacheWrite, LogFile, SourceStateRow } from './records';
import { cacheWriteInSlices, LONG_SESSION_MESSAGES, nextTask } from './searchText';
import { parseOptionsFor } from './sourceStamp';
import { createStore, type Store } from './store';

export const SCAN_LANES = 4;
export const BATCH_SIZE = 25;
export const FLUSH_PERIOD_MS = 250;
export const PROGRESS_STEP = 10;
export const RECENT_SESSION_LIMIT = 8;
// Batches formed but not yet stored. The cache is slower than reading and
// parsing, so without a bound the page would hold the search texts of the
// whole home while the sends catch up; past it the lanes wait for the oldest.
export const MAX_QUEUED_BATCHES = 4;

export type ScanStatus =
  | { kind: 'scanning'; done: number; total: number }
  | { kind: 'done'; sessions: number; files: number; skipped: number }
  | { kind: 'error'; error: string };

export interface SyncState {
  // Agents with a listed source or a cached summary; null until the first
  // scan has both lists.
  detectedAgents: ReadonlySet<string> | null;
  // At most one summary per source, newest first.
  sessions: readonly SessionSummaryRow[];
  selectedId: string | null;
  scanStatus: ScanStatus | null;
  scanNoticeDismissed: boolean;
  // Fully parsed sessions by id, in the order they were stored, oldest first.
  recentSessions: ReadonlyMap<string, Session>;
  loadingId: string | null;
  loadError: string | null;
  // The message a search hit asked the conversation to scroll to.
  jumpTarget: string | null;
  // Grows whenever changes followed live have been stored in the cache, so
  // that open search results can say the index changed under them.
  indexRevision: number;
}

export interface ParseTask {
  agent: AgentId;
  text: string;
  filePath: string;
  options?: ParseOptions;
}

export type Invoke = <T>(command: CommandName, args?: Record<string, unknown>) => Promise<T>;

export interface SyncDeps {
  invoke: Invoke;
  parse: (task: ParseTask) => Promise<ParseResult>;
  // Turns off the viewer filters that would hide `message` (owned by the views).
  relaxFiltersFor?: (message: SessionMessage) => void;
}

export interface SyncController extends Store<SyncState> {
  runScan(forced: boolean): Promise<void>;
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

export function initialSyncState(): SyncState {
  return {
    detectedAgents: null,
    sessions: [],
    selectedId: null,
    scanStatus: null,
    scanNoticeDismissed: false,
    recentSessions: new Map(),
    loadingId: null,
    loadError: null,
    jumpTarget: null,
    indexRevision: 0,
  };
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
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

function storedState(file: LogFile, skippedLines: number): SourceStateRow {
  return { sourceKey: file.path, sourceStamp: file.stamp, parserVersion: PARSER_VERSION, ok: true, skippedLines, updatedAt: '' };
}

export function createSyncController(deps: SyncDeps): SyncController {
  const store = createStore<SyncState>(initialSyncState());
  const patch = (fields: Partial<SyncState>) => store.update((state) => ({ ...state, ...fields }));
  let relaxFiltersFor = deps.relaxFiltersFor;
  let activeScan: Promise<void> | null = null;
  let startupScan: Promise<void> | null = null;
  let disposed = false;
  // Every listed source with what the cache holds for it, from the last
  // listing and snapshot and every write since.
  let knownSources = new Map<string, SourceStateRow | null>();

  // --- the scan -------------------------------------------------------------

  // Reads, parses and stores `toParse` in lanes and batches, merging each
  // fresh summary into the list (`cachedBySource` and `live` are the scan's
  // view of the list and are updated as sources are handled). Answers the
  // skipped count.
  async function parseSources(
    toParse: readonly LogFile[],
    cachedBySource: Map<string, SessionSummaryRow>,
    live: Set<string>,
    onHandled: (handled: number) => void,
  ): Promise<number> {
    const total = toParse.length;
    let handled = 0;
    let skipped = 0;
    let cursor = 0;
    let pending: CacheWrite[] = [];
    // Sends run one after another, in the order their batches were formed.
    let sends: Promise<void> = Promise.resolve();
    const queued: Promise<void>[] = [];

    const flush = () => {
      if (pending.length === 0) return;
      const batch = pending;
      pending = [];
      // Serialising a batch with a long session is a long task of its own.
      const long = batch.reduce((n, write) => n + write.messages.length, 0) >= LONG_SESSION_MESSAGES;
      sends = sends.then(() =>
        (long ? nextTask() : Promise.resolve()).then(() => deps.invoke('cache_sessions', { writes: batch })).then(
          () => undefined,
          // What the cache did not store is out of date at the next scan.
          () => undefined,
        ),
      );
      const sent = sends.then(() => {
        queued.splice(queued.indexOf(sent), 1);
      });
      queued.push(sent);
    };

    const removeFromList = (id: string) =>
      store.update((state) => ({ ...state, sessions: state.sessions.filter((s) => s.id !== id) }));

    const handleSource = async (file: LogFile) => {
      let ok = true;
      let result: ParseResult | null = null;
      try {
        const text = await deps.invoke<string>('read_log_file', { path: file.path });
        result = await deps.parse({ agent: file.agent as AgentId, text, filePath: file.path, options: parseOptionsFor(file.stamp) });
        skipped += result.skippedLines;
      } catch {
        ok = false;
        skipped += 1;
      }
      const session = result?.session ?? null;
      // Decoding a long session's reply already filled this task.
      if (session && session.messages.length >= LONG_SESSION_MESSAGES) await nextTask();
      const summary = session ? toSessionSummary(session, file.path, file.stamp, PARSER_VERSION) : null;
      // A source that failed sends nothing: its old rows stay and it is
      // dirty again at the next scan.
      if (ok && result) {
        const write = await cacheWriteInSlices(file.path, file.stamp, result.skippedLines, session, summary);
        pending.push(write);
      }

      const old = cachedBySource.get(file.path);
      if (summary) {
        live.add(summary.id);
        if (old && old.id !== summary.id) {
          live.delete(old.id);
          removeFromList(old.id);
        }
        store.update((state) => ({ ...state, sessions: mergeSessions(state.sessions, [summary]) }));
      } else if (ok && old) {
        live.delete(old.id);
        removeFromList(old.id);
      }

      if (ok) knownSources.set(file.path, storedState(file, result?.skippedLines ?? 0));
      handled += 1;
      onHandled(handled);
      if (pending.length >= BATCH_SIZE) flush();
    };

    const lane = async () => {
      while (cursor < toParse.length) {
        while (queued.length >= MAX_QUEUED_BATCHES) await queued[0];
        if (cursor >= toParse.length) break;
        const file = toParse[cursor];
        cursor += 1;
        await handleSource(file);
      }
    };

    const timer = setInterval(flush, FLUSH_PERIOD_MS);
    try {
      await Promise.all(Array.from({ length: Math.min(SCAN_LANES, total) }, lane));
      flush();
      await sends;
    } finally {
      clearInterval(timer);
    }
    return skipped;
  }

  async function scan(forced: boolean): Promise<void> {
    patch({ scanNoticeDismissed: false, scanStatus: { kind: 'scanning', done: 0, total: 0 }, loadError: null });
    try {
      const listed = await deps.invoke<LogFile[]>('list_log_files');
      const snapshot = await deps.invoke<CacheSnapshot>('load_cache_snapshot');
      const detected = new Set<string>();
      for (const file of listed) detected.add(file.agent);
      for (const summary of snapshot.summaries) detected.add(summary.agent);
      patch({ detectedAgents: detected });

      if (listed.length === 0) {
        knownSources = new Map();
        // Nothing on disk at all: nothing to show, and the cache is left alone.
        patch({ sessions: [], recentSessions: new Map(), selectedId: null, scanStatus: null });
        return;
      }

      const plan = planSync(listed, snapshot.summaries, snapshot.sources);
      const states = new Map(snapshot.sources.map((state) => [state.sourceKey, state]));
      knownSources = new Map(listed.map((file) => [file.path, states.get(file.path) ?? null]));
      store.update((state) => ({
        ...state,
        sessions: matchGeminiProjects(plan.visible),
        selectedId:
          state.selectedId !== null && plan.visible.some((s) => s.id === state.selectedId)
            ? state.selectedId
            : (plan.visible[0]?.id ?? null),
      }));
      deps.invoke('prune_cache', { keepSourceKeys: plan.keepSourceKeys }).catch(() => undefined);

      const toParse = forced ? listed : plan.dirty;
      if (toParse.length === 0) {
        patch({ scanStatus: { kind: 'done', sessions: plan.visible.length, files: listed.length, skipped: 0 } });
        return;
      }

      const cachedBySource = new Map<string, SessionSummaryRow>();
      for (const summary of plan.visible) cachedBySource.set(summarySourceKey(summary), summary);
      const live = new Set<string>(plan.visible.map((summary) => summary.id));
      const total = toParse.length;
      const skipped = await parseSources(toParse, cachedBySource, live, (handled) => {
        if (handled % PROGRESS_STEP === 0 || handled === total) {
          patch({ scanStatus: { kind: 'scanning', done: handled, total } });
        }
      });

      store.update((state) => ({
        ...state,
        sessions: matchGeminiProjects(state.sessions),
        selectedId:
          state.selectedId !== null && live.has(state.selectedId)
            ? state.selectedId
            : (live.values().next().value ?? null),
      }));
      patch({ scanStatus: { kind: 'done', sessions: live.size, files: listed.length, skipped } });
    } catch (error) {
      patch({ scanStatus: { kind: 'error', error: errorText(error) } });
    }
  }

  function runScan(forced: boolean): Promise<void> {
    // Scans never overlap: a request during a scan joins it.
    if (activeScan) return activeScan;
    activeScan = scan(forced).finally(() => {
      activeScan = null;
    });
    return activeScan;
  }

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
      const text = await deps.invoke<string>('read_log_file', { path: summary.filePath });
      const result = await deps.parse({
        agent: summary.agent as AgentId,
        text,
        filePath: summary.filePath,
        options: parseOptionsFor(summary.sourceStamp, { media: 'embedded' }),
      });
      // The user opened another session meanwhile.
      if (generation !== loadGeneration || disposed) return;
      const session = result.session;
      // A source without a session stores nothing; the view keeps loading.
      if (!session) return;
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
    const text = await deps.invoke<string>('read_log_file', { path: summary.filePath });
    const result = await deps.parse({
      agent: summary.agent as AgentId,
      text,
      filePath: summary.filePath,
      options: parseOptionsFor(summary.sourceStamp),
    });
    return result.session;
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
      const text = await deps.invoke<string>('read_log_file', { path: file.path });
      const result = await deps.parse({
        agent: file.agent as AgentId,
        text,
        filePath: file.path,
        options: parseOptionsFor(file.stamp, { media: 'embedded' }),
      });
      // Another session was opened meanwhile, or the source yields nothing now.
      if (generation !== loadGeneration || disposed || !result.session) return;
      const session = result.session;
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
        deps.invoke('prune_cache', { keepSourceKeys: [...knownSources.keys()] }).catch(() => undefined);
      }
      if (dirty.length > 0) {
        const state = store.getState();
        const cachedBySource = new Map<string, SessionSummaryRow>();
        for (const summary of state.sessions) cachedBySource.set(summarySourceKey(summary), summary);
        const ids = new Set(state.sessions.map((summary) => summary.id));
        await Promise.all([parseSources(dirty, cachedBySource, ids, () => undefined), refreshOpenSession(dirty)]);
      }
      if (dirty.length > 0 || vanished.length > 0) {
        // As at the end of a scan: new Gemini sessions may take a directory.
        store.update((state) => ({
          ...state,
          sessions: dirty.length > 0 ? matchGeminiProjects(state.sessions) : state.sessions,
          indexRevision: state.indexRevision + 1,
        }));
      }
    },
  };

  return {
    getState: store.getState,
    subscribe: store.subscribe,
    live,
    runScan,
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
