// A stand-in for the native commands and the parser pool, for controller
// tests: sources are listed from memory, reads can be held back, and a
// source's "text" is a small JSON description of the session it parses to.
// `index_sources` reads, parses and stores each source of a group as the
// core does, with the same parse and writes, and answers each one's outcome.
import type { CommandArgs, CommandName, CommandResult, Invoke } from '../bridge';
import { toSessionSummary } from '../model/rules';
import { PARSER_VERSION, type AgentId, type ParseResult, type Session, type SessionMessage, type SessionSummaryRow } from '../model/session';
import { cacheWriteFor } from '../scan/searchText';
import { parseOptionsFor } from '../scan/sourceStamp';
import type { ParseTask } from '../parsers/pool';
import type { CacheSnapshot, CacheWrite, LogFile, SourceStateRow, SourceToIndex } from '../state/records';
import { coveredByAny } from '../live/scopes';
import { columnsOf } from './columns';
import type { InsightsNamedRow, InsightsQuery, InsightsReport, UsageTotals } from '../insights/records';
import { localDay } from '../insights/figures';

// One day's activity of one agent, project and model, the unit the fake
// load_insights sums over (costMicros null: the model has no price).
export interface FakeActivity {
  day: string;
  agent: AgentId;
  project: string;
  model: string;
  messages: number;
  inputTokens: number;
  outputTokens: number;
  costMicros: number | null;
  statedCostMicros?: number;
}

function emptyTotals(): UsageTotals {
  return {
    sessions: 0,
    messages: 0,
    userMessages: 0,
    inputTokens: null,
    outputTokens: null,
    cacheReadTokens: null,
    cacheWriteTokens: null,
    cacheWrite1hTokens: null,
    reasoningTokens: null,
    costUsd: null,
    costMicros: null,
    statedCostMicros: null,
    unpricedMessages: 0,
    unpricedTokens: 0,
  };
}

function addActivity(into: UsageTotals, a: FakeActivity): void {
  into.sessions += 1;
  into.messages += a.messages;
  into.inputTokens = (into.inputTokens ?? 0) + a.inputTokens;
  into.outputTokens = (into.outputTokens ?? 0) + a.outputTokens;
  if (a.costMicros === null) {
    into.unpricedMessages! += a.messages;
    into.unpricedTokens! += a.inputTokens + a.outputTokens;
  } else into.costMicros = (into.costMicros ?? 0) + a.costMicros;
  if (a.statedCostMicros !== undefined) into.statedCostMicros = (into.statedCostMicros ?? 0) + a.statedCostMicros;
}

// The report load_insights answers over `activity` for a query, in day
// buckets (the only bucket the view asks for).
export function fakeInsights(activity: readonly FakeActivity[], query: InsightsQuery, priceTableDate = '2026-12-01'): InsightsReport {
  const from = localDay(new Date(query.from));
  const to = localDay(new Date(query.to));
  const kept = activity.filter(
    (a) =>
      a.day >= from &&
      a.day <= to &&
      (!query.agents || query.agents.includes(a.agent)) &&
      (!query.projects || query.projects.includes(a.project)) &&
      (!query.models || query.models.includes(a.model)),
  );
  const totals = emptyTotals();
  const buckets = new Map<string, InsightsReport['buckets'][number]>();
  const models = new Map<string, InsightsNamedRow>();
  const projects = new Map<string, InsightsNamedRow>();
  for (const a of kept) {
    addActivity(totals, a);
    const key = `${a.day}|${a.agent}`;
    if (!buckets.has(key)) buckets.set(key, { ...emptyTotals(), bucket: a.day, agent: a.agent });
    addActivity(buckets.get(key)!, a);
    if (!models.has(a.model)) models.set(a.model, { ...emptyTotals(), name: a.model });
    addActivity(models.get(a.model)!, a);
    if (!projects.has(a.project)) projects.set(a.project, { ...emptyTotals(), name: a.project });
    addActivity(projects.get(a.project)!, a);
  }
  const days = activity.map((a) => a.day).sort();
  const unpriced = [...models.values()].filter((m) => m.costMicros === null).map((m) => m.name);
  return {
    totals,
    buckets: [...buckets.values()].sort((a, b) => a.bucket.localeCompare(b.bucket)),
    models: [...models.values()],
    projects: [...projects.values()],
    priceTableDate,
    dataRange: { first: days[0] ?? null, last: days.at(-1) ?? null },
    unpricedModels: unpriced,
  };
}

export interface FakeSessionSpec {
  id?: string;
  title?: string;
  updatedAt?: string;
  project?: string;
  messages?: Partial<SessionMessage>[];
  skippedLines?: number;
  // Parses to a null session.
  empty?: boolean;
}

export function sourceText(spec: FakeSessionSpec): string {
  return JSON.stringify(spec);
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export interface Call {
  command: CommandName;
  args: Record<string, unknown>;
  // What an index_sources call stored, once it has.
  stored?: CacheWrite[];
}

export class FakeCore {
  listed: LogFile[] = [];
  snapshot: CacheSnapshot = { summaries: [], sources: [], indexPending: false };
  texts = new Map<string, string>();
  unreadable = new Set<string>();
  // The error build_search_index answers, when set.
  indexError: string | null = null;
  // What load_insights sums over.
  activity: FakeActivity[] = [];
  // When set, build_search_index answers only once this is settled.
  indexHold: Deferred<void> | null = null;
  // Reads of these paths wait until the test settles them.
  held = new Map<string, Deferred<string>>();
  // When set, each answer of index_sources waits for the test to settle it
  // (its sources are stored already).
  holdSends = false;
  sends: Deferred<void>[] = [];
  listError: string | null = null;
  // When set, the listing answers only once this is settled.
  listingHold: Deferred<void> | null = null;
  // The prune is never answered (the scan must not wait for it).
  holdPrune = false;
  calls: Call[] = [];
  parses: ParseTask[] = [];
  // The archive's kept copies, as the core keeps them: bytes per source,
  // whether new ones are made, and the answer forgetting gives.
  keptBytes = new Map<string, number>();
  keepCopies = true;
  forgetError: string | null = null;

  // Parses made by the scan (in index_sources, no media mode), not by opening a session.
  scanParses(): ParseTask[] {
    return this.parses.filter((task) => task.options?.media === undefined);
  }

  addSource(agent: AgentId, path: string, stamp: string, spec: FakeSessionSpec): void {
    this.listed.push({ agent, path, stamp });
    this.texts.set(path, sourceText(spec));
  }

  // The source was written again: a new stamp and what it parses to now.
  rewrite(path: string, stamp: string, spec: FakeSessionSpec): void {
    this.listed = this.listed.map((file) => (file.path === path ? { ...file, stamp } : file));
    this.texts.set(path, sourceText(spec));
  }

  remove(path: string): void {
    this.listed = this.listed.filter((file) => file.path !== path);
    this.texts.delete(path);
  }

  // The source's file was deleted: the core lists it from its kept copy and
  // its summary carries the date it was found gone.
  deleteKept(path: string, removedAt: string): void {
    this.listed = this.listed.map((file) => (file.path === path ? { ...file, kept: true } : file));
    this.snapshot.summaries = this.snapshot.summaries.map((s) => (s.sourceKey === path ? { ...s, removedAt } : s));
  }

  // The source moved: the new path is listed, and once it is stored the
  // old session id is an alias of the new one.
  move(from: string, to: string, oldId: string, newId: string): void {
    this.listed = this.listed.map((file) => (file.path === from ? { ...file, path: to } : file));
    const text = this.texts.get(from);
    this.texts.delete(from);
    if (text !== undefined) this.texts.set(to, text);
    this.snapshot.aliases = [...(this.snapshot.aliases ?? []), [oldId, newId]];
  }

  private forget(keep: (summary: SessionSummaryRow) => boolean): Promise<unknown> {
    if (this.forgetError) return Promise.reject(this.forgetError);
    const gone = this.snapshot.summaries.filter((s) => !keep(s)).map((s) => s.sourceKey);
    let freedBytes = 0;
    for (const key of gone) {
      freedBytes += this.keptBytes.get(key) ?? 0;
      this.keptBytes.delete(key);
      this.snapshot.sources = this.snapshot.sources.filter((s) => s.sourceKey !== key);
      // A kept-only source is gone for good; one still on disk comes back at the next scan.
      this.listed = this.listed.filter((file) => !(file.path === key && file.kept));
    }
    this.snapshot.summaries = this.snapshot.summaries.filter(keep);
    return Promise.resolve({ forgotten: gone.length, freedBytes });
  }

  private keptStatus() {
    let bytes = 0;
    for (const size of this.keptBytes.values()) bytes += size;
    const removedSessions = this.snapshot.summaries.filter((s) => s.removedAt !== undefined).length;
    return { enabled: this.keepCopies, bytes, copies: this.keptBytes.size, removedSessions };
  }

  // Records `path` in the snapshot as cached with `stamp` and this summary.
  cache(summary: SessionSummaryRow, parserVersion = summary.parserVersion): void {
    this.snapshot.summaries.push(summary);
    const state: SourceStateRow = {
      sourceKey: summary.sourceKey,
      sourceStamp: summary.sourceStamp,
      parserVersion,
      ok: true,
      skippedLines: 0,
      updatedAt: '0',
    };
    this.snapshot.sources.push(state);
  }

  hold(path: string): Deferred<string> {
    const d = deferred<string>();
    this.held.set(path, d);
    return d;
  }

  callsOf(command: CommandName): Call[] {
    return this.calls.filter((call) => call.command === command);
  }

  // The writes of each index_sources call that stored its group, in call order.
  writesSent(): CacheWrite[][] {
    return this.callsOf('index_sources').flatMap((call) => (call.stored ? [call.stored] : []));
  }

  // Keeps the snapshot in step with what was sent, as the cache would.
  private store(writes: CacheWrite[]): void {
    for (const write of writes) {
      this.snapshot.sources = this.snapshot.sources.filter((s) => s.sourceKey !== write.sourceKey);
      this.snapshot.sources.push({
        sourceKey: write.sourceKey,
        sourceStamp: write.sourceStamp,
        parserVersion: write.parserVersion,
        ok: write.ok,
        skippedLines: write.skippedLines,
        updatedAt: '0',
      });
      this.snapshot.summaries = this.snapshot.summaries.filter((s) => s.sourceKey !== write.sourceKey);
      if (write.session) {
        const { sessionId, ...rest } = write.session;
        this.snapshot.summaries.push({
          ...rest,
          id: sessionId,
          sourceKey: write.sourceKey,
          sourceStamp: write.sourceStamp,
          parserVersion: write.parserVersion,
        });
      }
    }
    this.snapshot.summaries.sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
  }

  private read(path: string): Promise<string> {
    const held = this.held.get(path);
    if (held) {
      this.held.delete(path);
      return held.promise;
    }
    if (this.unreadable.has(path) || !this.texts.has(path)) return Promise.reject(`cannot read ${path}`);
    return Promise.resolve(this.texts.get(path)!);
  }

  // One source as the core indexes it: its outcome, and its write unless it failed.
  private async indexOne(source: SourceToIndex): Promise<{ outcome: unknown; write: CacheWrite | null }> {
    let result: ParseResult;
    try {
      const text = await this.read(source.path);
      result = await this.parse({ agent: source.agent as AgentId, text, filePath: source.path, options: parseOptionsFor(source.stamp) });
    } catch (error) {
      return { outcome: { ok: false, summary: null, skippedLines: 0, messages: 0, error: String(error) }, write: null };
    }
    const session = result.session;
    const summary = session ? toSessionSummary(session, source.path, source.stamp, PARSER_VERSION) : null;
    return {
      outcome: { ok: true, summary, skippedLines: result.skippedLines, messages: session ? session.messages.length : 0 },
      write: cacheWriteFor(source.path, source.stamp, result.skippedLines, session, summary),
    };
  }

  private async indexSources(call: Call): Promise<unknown[]> {
    const sources = call.args.sources as SourceToIndex[];
    const indexed = await Promise.all(sources.map((source) => this.indexOne(source)));
    const writes = indexed.flatMap(({ write }) => (write ? [write] : []));
    // As the cache does: rows written into an empty cache wait for a build.
    if (call.args.indexLater === true && this.snapshot.sources.length === 0 && writes.length > 0) this.snapshot.indexPending = true;
    this.store(writes);
    call.stored = writes;
    if (this.holdSends) {
      const d = deferred<void>();
      this.sends.push(d);
      await d.promise;
    }
    return indexed.map(({ outcome }) => outcome);
  }

  invoke: Invoke = <C extends CommandName>(command: C, args: CommandArgs<C>) =>
    this.respond(command, args as Record<string, unknown>) as Promise<CommandResult<C>>;

  private respond(command: CommandName, args: Record<string, unknown>): Promise<unknown> {
    const call: Call = { command, args };
    this.calls.push(call);
    const answer = (value: unknown) => Promise.resolve(value);
    switch (command) {
      case 'list_log_files': {
        if (this.listError) return Promise.reject(this.listError);
        // With `within`, only the sources inside those scopes, as the core lists them.
        const within = Array.isArray(args.within) ? (args.within as string[]) : null;
        const listing = () => answer(structuredClone(within ? this.listed.filter((file) => coveredByAny(within, file.path)) : this.listed));
        return this.listingHold ? this.listingHold.promise.then(listing) : listing();
      }
      case 'load_cache_snapshot': {
        const offset = Number(args.offset ?? 0);
        const end = args.limit === undefined ? undefined : offset + Number(args.limit);
        const withSources = args.sources !== false;
        const part = {
          summaries: this.snapshot.summaries.slice(offset, end),
          sources: withSources ? this.snapshot.sources : [],
          indexPending: withSources && this.snapshot.indexPending,
          ...(this.snapshot.aliases ? { aliases: this.snapshot.aliases } : {}),
        };
        return answer(structuredClone(args.layout === 'columns' ? columnsOf(part) : part));
      }
      case 'read_log_file':
        return this.read(String(args.path));
      case 'read_subagent_logs':
        return answer([]);
      case 'index_sources':
        return this.indexSources(call);
      case 'build_search_index': {
        const build = () => {
          if (this.indexError) return Promise.reject(this.indexError);
          this.snapshot.indexPending = false;
          return answer(0);
        };
        return this.indexHold ? this.indexHold.promise.then(build) : build();
      }
      case 'prune_cache': {
        const keep = new Set(args.keepSourceKeys as string[]);
        this.snapshot.summaries = this.snapshot.summaries.filter((s) => keep.has(s.sourceKey));
        this.snapshot.sources = this.snapshot.sources.filter((s) => keep.has(s.sourceKey));
        return this.holdPrune ? new Promise(() => {}) : answer(null);
      }
      case 'forget_sessions': {
        const ids = new Set(args.ids as string[]);
        return this.forget((s) => !ids.has(s.id));
      }
      case 'forget_removed_sessions':
        return this.forget((s) => s.removedAt === undefined);
      case 'set_tray_locale':
        return answer(null);
      case 'load_insights':
        return answer(fakeInsights(this.activity, args as unknown as InsightsQuery));
      case 'kept_copies_status':
        return answer(this.keptStatus());
      case 'set_keep_copies':
        this.keepCopies = args.enabled === true;
        return answer(this.keptStatus());
      case 'store_matched_projects': {
        // As the core: only a session without a directory takes one.
        let changed = 0;
        for (const match of args.sessions as { sessionId: string; project: string; cwd: string }[]) {
          const row = this.snapshot.summaries.find((s) => s.id === match.sessionId && s.cwd === '');
          if (!row) continue;
          Object.assign(row, { project: match.project, cwd: match.cwd });
          changed++;
        }
        return answer(changed);
      }
      default:
        return Promise.reject(`unexpected command ${command}`);
    }
  }

  // What a source's text parses to, in index_sources and when a session is
  // opened; a test may put the real parsers here.
  parser: (task: ParseTask) => ParseResult | Promise<ParseResult> = fakeParse;

  parse = (task: ParseTask): Promise<ParseResult> => {
    this.parses.push(task);
    return Promise.resolve().then(() => this.parser(task));
  };
}

export function fakeParse(task: ParseTask): ParseResult {
  if (task.text === 'unparseable') throw new Error('parser exploded');
  const spec = JSON.parse(task.text) as FakeSessionSpec;
  if (spec.empty) return { session: null, warnings: [], skippedLines: spec.skippedLines ?? 0 };
  const messages: SessionMessage[] = (spec.messages ?? [{ role: 'user', text: 'hello there' }]).map((m, i) => ({
    id: m.id ?? `m-${i}`,
    role: m.role ?? 'user',
    text: m.text ?? '',
    codeBlocks: m.codeBlocks ?? [],
    ...(m.toolName !== undefined ? { toolName: m.toolName } : {}),
    ...(m.toolInput !== undefined ? { toolInput: m.toolInput } : {}),
    ...(m.thinking !== undefined ? { thinking: m.thinking } : {}),
    ...(task.options?.media === 'embedded' && m.images ? { images: m.images } : {}),
  }));
  const session: Session = {
    id: spec.id ?? `${task.agent}:${task.filePath}`,
    agent: task.agent,
    title: spec.title ?? `Session at ${task.filePath}`,
    project: spec.project ?? 'proj',
    cwd: '',
    startedAt: '2025-01-01T00:00:00.000Z',
    updatedAt: spec.updatedAt ?? '2025-01-01T00:00:00.000Z',
    messageCount: messages.length,
    userMessageCount: messages.filter((m) => m.role === 'user').length,
    filePath: task.filePath,
    messages,
  };
  return { session, warnings: [], skippedLines: spec.skippedLines ?? 0 };
}

export function cachedSummary(
  agent: AgentId,
  path: string,
  stamp: string,
  fields: Partial<SessionSummaryRow> = {},
): SessionSummaryRow {
  return {
    sourceKey: path,
    id: `${agent}:${path}`,
    agent,
    title: `Cached ${path}`,
    project: 'proj',
    cwd: '',
    startedAt: '2024-01-01T00:00:00.000Z',
    updatedAt: '2024-01-01T00:00:00.000Z',
    messageCount: 1,
    userMessageCount: 1,
    codeBlockCount: 0,
    filePath: path,
    sourceStamp: stamp,
    parserVersion: PARSER_VERSION,
    ...fields,
  };
}
