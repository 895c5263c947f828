// The scan: lists the sources and the cache, shows what is cached at once,
// then runs the lanes that take changed sources one by one through a
// scanner, folding each outcome into the session list, the live ids and the
// progress. Only outcomes reach this thread; texts, parses and cache writes
// stay with the scanner.
import { errorText, type Invoke } from '../bridge';
import { matchingProjects } from './matchedProjects';
import { PARSER_VERSION, type SessionSummaryRow } from '../model/session';
import type { ScanStatus, SyncState } from '../state/syncState';
import { planSync, summarySourceKey } from './plan';
import type { CacheSnapshot, LogFile, SourceStateRow } from '../state/records';
import { loadScanInputs } from './snapshot';
import { aliasesFrom, keptSelection, withoutMoved, type Aliases } from '../state/aliases';
import { rowsFromColumns } from './snapshotColumns';

import type { WritableStore } from '../state/store';
import { LIST_UPDATE_MS, LIST_UPDATE_MS_PER_SESSION, PROGRESS_STEP } from './constants';
import { reportingFailureOf } from '../report';
import { keptFailures, sourceFigures, type SourceFailure } from './failures';
import { applyListChanges, type ListChange } from './listUpdates';
import { createProgressMeter, indexOnlyProgress, type ScanProgress } from './progress';
import { createSummarySharer, shareListedPaths } from './sharedTexts';
import type { ScannerFactory } from './scanner';

// The open session once a plan replaced the list (see keptSelection).
function keepOpen(state: SyncState, visible: readonly SessionSummaryRow[], aliases: Aliases): string | null {
  const ids = new Set(visible.map((s) => s.id));
  const open = state.selectedId !== null && state.recentSessions.has(state.selectedId);
  return keptSelection(state.selectedId, (id) => ids.has(id), visible[0]?.id ?? null, aliases, open);
}

export interface ScanDeps {
  invoke: Invoke;
  scanner: ScannerFactory;
  state: WritableStore<SyncState>;
  progress: WritableStore<ScanProgress | null>;
  // Every listed source with what the cache holds for it: replaced by each
  // listing, updated by each source stored since (the live archive's view).
  known: Map<string, SourceStateRow | null>;
  now?: () => number;
}

export interface Scan {
  (request: ScanRequest): Promise<void>;
  // Parses and stores `toParse` through the lanes as a scan does, folding the
  // outcomes into the list, without a status, progress or selection of its own.
  parseSources(toParse: readonly LogFile[]): Promise<void>;
}

export function storedState(file: LogFile, skippedLines: number): SourceStateRow {
  return { sourceKey: file.path, sourceStamp: file.stamp, parserVersion: PARSER_VERSION, ok: true, skippedLines, updatedAt: '' };
}

export interface ScanRequest {
  // Parse every listed source, not only the changed ones.
  forced: boolean;
  // When given, only listed sources under one of these paths are parsed; the
  // listing, the list shown and the prune still cover every source.
  roots?: readonly string[];
}

function doneOrFailed(indexFailure: string | null, done: ScanStatus): ScanStatus {
  return indexFailure === null ? done : { kind: 'error', error: indexFailure };
}

function underRoots(path: string, roots: readonly string[]): boolean {
  return roots.some((root) => path === root || path.startsWith(root.endsWith('/') ? root : `${root}/`));
}

export function createScan(deps: ScanDeps): Scan {
  const { state: store, progress, known } = deps;
  const now = deps.now ?? (() => Date.now());
  const matchProjects = matchingProjects(deps.invoke);
  const patch = (fields: Partial<SyncState>) => store.update((state) => ({ ...state, ...fields }));
  const setStatus = (scanStatus: ScanStatus) => patch({ scanStatus });
  // Why each source that failed when last handled failed, by path; the
  // state shows the first of them (at most one per listed source is held).
  const failed = new Map<string, SourceFailure>();
  // The agent of every source listed or handled, and the sources each agent
  // had read without failing since the last scan began: for the figures.
  const agentOf = new Map<string, string>();
  const readByAgent = new Map<string, number>();
  // The figures of the whole cache with the failures as they stand now.
  function figuresNow() {
    const kept = keptFailures(failed);
    return { scanFailures: kept, sourceFigures: sourceFigures({ known, agentOf, failed, kept, read: readByAgent }) };
  }
  function doneStatus(sessions: number, files: number, figures: ReturnType<typeof figuresNow>): ScanStatus {
    const { failedSources, skippedLines } = figures.sourceFigures;
    return { kind: 'done', sessions, files, failedSources, skippedLines };
  }

  // The page's first sight of the cache: its summaries are drawn while the
  // sources are still being listed (a first part, then all), and the newest
  // is selected (and so starts loading). Once a plan has set the list, the
  // scan's own steps keep it.
  let planned = false;
  function showCachedFirst(summaries: readonly SessionSummaryRow[]): void {
    if (planned) return;
    store.update((state) => ({
      ...state,
      sessions: matchProjects(summaries),
      listReady: true,
      selectedId: state.selectedId ?? summaries[0]?.id ?? null,
    }));
  }

  async function scan(request: ScanRequest): Promise<void> {
    patch({ scanNoticeDismissed: false, scanStatus: { kind: 'scanning', done: 0, total: 0 }, loadError: null });
    progress.set(null);
    try {
      const { listed, snapshot } = await loadScanInputs(deps.invoke, showCachedFirst);
      const detected = new Set<string>();
      for (const file of listed) detected.add(file.agent);
      for (const summary of snapshot.summaries) detected.add(summary.agent);
      patch({ detectedAgents: detected });

      if (listed.length === 0) {
        known.clear();
        // Nothing on disk at all: nothing to show, and the cache is left alone.
        planned = true;
        agentOf.clear();
        failed.clear();
        patch({ sessions: [], listReady: true, recentSessions: new Map(), selectedId: null, scanStatus: null, ...figuresNow() });
        return;
      }

      shareListedPaths(listed, snapshot.summaries, snapshot.sources);
      const plan = planSync(listed, snapshot.summaries, snapshot.sources);
      const aliases = aliasesFrom(snapshot.aliases);
      planned = true;
      const states = new Map(snapshot.sources.map((row) => [row.sourceKey, row]));
      known.clear();
      agentOf.clear();
      readByAgent.clear();
      for (const file of listed) {
        known.set(file.path, states.get(file.path) ?? null);
        agentOf.set(file.path, file.agent);
      }
      store.update((state) => ({
        ...state,
        sessions: matchProjects(plan.visible),
        listReady: true,
        aliases,
        // The open session stays open, also when its source moved.
        selectedId: keepOpen(state, plan.visible, aliases),
      }));
      deps.invoke('prune_cache', { keepSourceKeys: plan.keepSourceKeys }).catch(reportingFailureOf('prune_cache'));

      let toParse = request.forced ? listed : plan.dirty;
      if (request.roots) {
        const roots = request.roots;
        toParse = toParse.filter((file) => underRoots(file.path, roots));
      }
      if (toParse.length === 0) {
        // A scan stopped while it built the index left every row cached but
        // unsearchable: done waits for the build, as it would have.
        let indexFailure: string | null = null;
        if (snapshot.indexPending) {
          setStatus({ kind: 'scanning', done: listed.length, total: listed.length });
          indexFailure = await buildIndex(indexOnlyProgress(listed.length));
        } else {
          // A no-op when nothing waits; unawaited, so done is not held up.
          deps.invoke('build_search_index', {}).catch(reportingFailureOf('build_search_index'));
        }
        // Every listed source is stored: none failed (among those asked for).
        if (!request.roots) failed.clear();
        const figures = figuresNow();
        patch(figures);
        setStatus(doneOrFailed(indexFailure, doneStatus(plan.visible.length, listed.length, figures)));
        return;
      }

      // A scan of every source forgets every earlier failure; a rescan of
      // some folders only theirs, as each of its sources is handled.
      if (!request.roots) failed.clear();
      await runScanLanes(toParse, plan.visible, snapshot, listed.length);
    } catch (error) {
      patch({ scanStatus: { kind: 'error', error: errorText(error) }, listReady: true });
    } finally {
      progress.set(null);
    }
  }

  async function runScanLanes(
    toParse: readonly LogFile[],
    visible: readonly SessionSummaryRow[],
    snapshot: CacheSnapshot,
    listedCount: number,
  ): Promise<void> {
    // Into an empty cache the index is built once, after the last write; so
    // it is after a first scan that was stopped before its build.
    const indexLater = snapshot.indexPending || (snapshot.sources.length === 0 && snapshot.summaries.length === 0);
    const meter = createProgressMeter(toParse, now());
    const total = toParse.length;
    const { live } = await runLanes(toParse, visible, indexLater, (handled, file, messages) => {
      meter.finished(file, messages);
      if (handled % PROGRESS_STEP === 0 || handled === total) {
        setStatus({ kind: 'scanning', done: handled, total });
        progress.set(meter.snapshot(now()));
      }
    }, (file) => meter.started(file));
    // A first scan's rows are searchable only once the index is built: a
    // build that fails (a full disk) is the scan's error, not "done". The rows
    // stay cached and the next start builds it again.
    let indexFailure: string | null = null;
    if (indexLater) {
      indexFailure = await buildIndex(meter.snapshot(now(), 'index'));
    } else {
      // A no-op when nothing waits; unawaited, so done is not held up.
      deps.invoke('build_search_index', {}).catch(reportingFailureOf('build_search_index'));
    }

    const figures = figuresNow();
    // A source that moved in this scan is stored under its new id, and the
    // core says so in its aliases once the writes are done: the old row
    // goes and the open session follows.
    const aliases = await readAliases(store.getState().aliases);
    store.update((state) => {
      const sessions = withoutMoved(state.sessions, aliases);
      const first = sessions === state.sessions ? (live.values().next().value ?? null) : (sessions[0]?.id ?? null);
      const open = state.selectedId !== null && state.recentSessions.has(state.selectedId);
      return {
        ...state,
        ...figures,
        aliases,
        // New Gemini CLI sessions may take a project directory.
        sessions: matchProjects(sessions),
        selectedId: keptSelection(state.selectedId, (id) => live.has(id) && !aliases.has(id), first, aliases, open),
      };
    });
    await matchProjects.settled();
    setStatus(doneOrFailed(indexFailure, doneStatus(live.size, listedCount, figures)));
  }

  function readAliases(known: Aliases): Promise<Aliases> {
    return deps
      .invoke('load_cache_snapshot', { limit: 0, sources: false, layout: 'columns' })
      .then((answer) => aliasesFrom(rowsFromColumns(answer).aliases))
      .catch(() => known);
  }

  // Done means searchable: the status waits for the index, and the bar says
  // it is being built. Answers the build's failure, if any.
  async function buildIndex(shown: ScanProgress): Promise<string | null> {
    progress.set(shown);
    return deps.invoke('build_search_index', {}).then(
      () => null,
      (error: unknown) => errorText(error),
    );
  }

  // The lanes: each takes the next source through the scanner and folds its
  // outcome into the list. Answers the ids listed afterwards.
  async function runLanes(
    toParse: readonly LogFile[],
    visible: readonly SessionSummaryRow[],
    indexLater: boolean,
    onHandled: (handled: number, file: LogFile, messages: number) => void,
    onStarted: (file: LogFile) => void,
  ): Promise<{ live: Set<string> }> {
    const scanner = deps.scanner({ indexLater });
    const share = createSummarySharer();
    const cachedBySource = new Map<string, SessionSummaryRow>();
    for (const summary of visible) cachedBySource.set(summarySourceKey(summary), summary);
    const live = new Set<string>(visible.map((summary) => summary.id));
    const total = toParse.length;
    let handled = 0;
    let cursor = 0;

    let changes: ListChange[] = [];
    let lastApplied = now();
    const applyChanges = () => {
      if (changes.length === 0) return;
      const batch = changes;
      changes = [];
      lastApplied = now();
      store.update((state) => ({ ...state, sessions: applyListChanges(state.sessions, batch) }));
    };
    const applyWhenDue = () => {
      const period = Math.max(LIST_UPDATE_MS, store.getState().sessions.length * LIST_UPDATE_MS_PER_SESSION);
      if (now() - lastApplied >= period) applyChanges();
    };

    const handle = async (file: LogFile) => {
      onStarted(file);
      const outcome = await scanner.scan(file);
      agentOf.set(file.path, file.agent);
      if (outcome.ok) readByAgent.set(file.agent, (readByAgent.get(file.agent) ?? 0) + 1);
      // Its latest reason, after any others (a view shows the newest last).
      failed.delete(file.path);
      if (!outcome.ok) failed.set(file.path, outcome.failure ?? { path: file.path, stage: 'scan', error: 'the source could not be read or parsed' });
      const parsed = outcome.summary && share(outcome.summary, file.path);
      // Read from its kept copy: the session is marked as the cache marks it.
      const summary = parsed && file.kept && file.missingSince !== undefined ? { ...parsed, removedAt: file.missingSince } : parsed;
      const old = cachedBySource.get(file.path);
      if (summary) {
        live.add(summary.id);
        if (old && old.id !== summary.id) {
          live.delete(old.id);
          changes.push({ remove: old.id });
        }
        changes.push({ add: summary });
      } else if (outcome.ok && old) {
        // The source no longer yields a session; a failed one keeps its old.
        live.delete(old.id);
        changes.push({ remove: old.id });
      }
      // A failed source stays dirty: its old rows stay until a later read.
      if (outcome.ok) known.set(file.path, storedState(file, outcome.skippedLines));
      handled += 1;
      onHandled(handled, file, outcome.messages);
    };

    const lane = async () => {
      while (cursor < toParse.length) {
        await scanner.room();
        if (cursor >= toParse.length) break;
        const file = toParse[cursor];
        cursor += 1;
        const handled = handle(file);
        // The last source need not wait for a group to fill.
        if (cursor === toParse.length) scanner.flush();
        await handled;
      }
    };

    const listTimer = setInterval(applyWhenDue, LIST_UPDATE_MS);
    try {
      await Promise.all(Array.from({ length: Math.min(scanner.lanes, total) }, lane));
      applyChanges();
      await scanner.drain();
    } finally {
      clearInterval(listTimer);
    }
    return { live };
  }

  return Object.assign(scan, {
    async parseSources(toParse: readonly LogFile[]): Promise<void> {
      if (toParse.length === 0) return;
      await runLanes(toParse, store.getState().sessions, false, () => undefined, () => undefined);
      patch(figuresNow());
    },
  });
}
