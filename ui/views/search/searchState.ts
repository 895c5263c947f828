// The search box's query, its filter controls, the hits and the in-flight
// flag. Each change cancels the pending pause and outdates the request
// before it, and tells the core to stop that request; only the newest
// request may change the hits or the flag.
import type { MessageHit, QueryFilter, QuerySyntax, SearchArgs, SearchSort } from '../../state/records';

export type { MessageHit, QueryFilter, QuerySyntax, SearchArgs, SearchSort };

// The controls beside the box; empty texts restrict nothing.
export interface SearchControls {
  agent: string;
  project: string;
  role: string;
  after: string;
  before: string;
  sort: SearchSort;
}

export const NO_SEARCH_CONTROLS: SearchControls = { agent: '', project: '', role: '', after: '', before: '', sort: 'relevance' };

export interface SearchSnapshot {
  query: string;
  controls: SearchControls;
  hits: MessageHit[];
  inFlight: boolean;
  // True from a change until its answer: the pause before the request and
  // the request itself. The box says "Searching…" meanwhile.
  searching: boolean;
  // The core's reading of the query that gave the hits (null before one).
  syntax: QuerySyntax | null;
  // How many hits there are without the limit, to SEARCH_COUNT_BOUND + 1; null until known.
  count: number | null;
  // The hits asked for; "Load more" raises it.
  limit: number;
}

export const SEARCH_PAUSE_MS = 180;
export const SEARCH_LIMIT = 100;
// The core answers at most this many hits at once.
export const SEARCH_MAX_LIMIT = 500;
export const SEARCH_COUNT_BOUND = 10000;

export type SearchRequest = (args: SearchArgs) => Promise<MessageHit[]>;
export type SearchCancel = (queryId: number) => void;
export type SearchParse = (query: string) => Promise<QuerySyntax>;
export type SearchCount = (args: SearchArgs) => Promise<number>;

export const EMPTY_SYNTAX: QuerySyntax = { terms: [], phrases: [], excluded: [], filters: [], errors: [] };

// The value a typed filter gives a control (the first of its kind), if any.
export function typedFilter(syntax: QuerySyntax | null, key: string): QueryFilter | undefined {
  return syntax?.filters.find((f) => f.key === key);
}

// A control that a typed filter of the same kind overrides is not sent: the
// drop-down shows the typed value meanwhile.
export function searchArgs(query: string, controls: SearchControls, queryId: number, syntax: QuerySyntax | null = null, limit = SEARCH_LIMIT): SearchArgs {
  const args: SearchArgs = { query, limit, queryId };
  const free = (key: string) => typedFilter(syntax, key) === undefined;
  if (controls.agent && free('agent')) args.agents = [controls.agent];
  if (controls.project.trim() && free('project')) args.projects = [controls.project.trim()];
  if (controls.role && free('role')) args.roles = [controls.role];
  if (controls.after && free('after')) args.after = controls.after;
  if (controls.before && free('before')) args.before = controls.before;
  if (controls.sort !== 'relevance') args.sort = controls.sort;
  return args;
}

// The query without one filter as typed (a chip's remove button).
export function withoutFilter(query: string, filter: QueryFilter): string {
  const at = query.indexOf(filter.text);
  if (at < 0 || filter.text === '') return query;
  return `${query.slice(0, at)} ${query.slice(at + filter.text.length)}`.replace(/\s+/g, ' ').trim();
}

export class SearchState {
  private snapshot: SearchSnapshot = {
    query: '', controls: NO_SEARCH_CONTROLS, hits: [], inFlight: false, searching: false, syntax: null, count: null, limit: SEARCH_LIMIT,
  };
  private listeners = new Set<() => void>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private generation = 0;
  // Ids grow across page loads too, so a newer page's query never looks older.
  private nextId = Date.now();
  private sentId: number | null = null;

  constructor(
    private readonly request: SearchRequest,
    private readonly cancel: SearchCancel = () => undefined,
    private readonly parse: SearchParse = () => Promise.resolve(EMPTY_SYNTAX),
    private readonly count: SearchCount = () => Promise.reject(new Error('no count')),
  ) {}

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): SearchSnapshot => this.snapshot;

  private update(patch: Partial<SearchSnapshot>) {
    this.snapshot = { ...this.snapshot, ...patch };
    for (const listener of this.listeners) listener();
  }

  setQuery(query: string): void {
    this.restart({ query });
  }

  setControls(controls: SearchControls): void {
    this.restart({ controls });
  }

  // Asks for more hits of the same query; the hits held stay until they come.
  loadMore(): void {
    const limit = Math.min(SEARCH_MAX_LIMIT, this.snapshot.limit + SEARCH_LIMIT);
    if (limit === this.snapshot.limit) return;
    this.restart({ limit }, true);
  }

  private outdate(): number {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (this.sentId !== null) this.cancel(this.sentId);
    this.sentId = null;
    return ++this.generation;
  }

  private restart(patch: Partial<SearchSnapshot>, keepLimit = false): void {
    const generation = this.outdate();
    const next = { ...this.snapshot, ...(keepLimit ? {} : { limit: SEARCH_LIMIT }), ...patch };
    const trimmed = next.query.trim();
    this.update({ ...patch, limit: next.limit, searching: trimmed !== '' });
    if (trimmed === '') return;
    this.timer = setTimeout(() => {
      this.timer = null;
      const queryId = this.nextId++;
      this.sentId = queryId;
      this.update({ inFlight: true });
      const current = () => generation === this.generation;
      const parsed = this.parse(trimmed).then((syntax) => syntax, () => EMPTY_SYNTAX);
      const send = (syntax: QuerySyntax | null) => {
        const args = searchArgs(trimmed, next.controls, queryId, syntax, next.limit);
        if (!keepLimit) {
          this.update({ count: null });
          this.count({ ...args, queryId: this.nextId++ }).then(
            (count) => current() && typeof count === 'number' && this.update({ count }),
            () => undefined,
          );
        }
        // The hits and the reading they were found by change together.
        const settle = (hits: MessageHit[]) =>
          void parsed.then((reading) => {
            if (!current()) return;
            this.sentId = null;
            this.update({ hits, syntax: reading, inFlight: false, searching: false });
          });
        this.request(args).then((hits) => settle(Array.isArray(hits) ? hits : []), () => settle([]));
      };
      // Every filter word has a colon: without one the controls all hold and
      // the search need not wait for the core's reading, which decides which
      // controls a typed filter overrides.
      if (!trimmed.includes(':')) {
        send(null);
      } else {
        void parsed.then((syntax) => current() && send(syntax));
      }
    }, SEARCH_PAUSE_MS);
  }

  dispose(): void {
    this.outdate();
    this.listeners.clear();
  }
}

export function hitKey(hit: MessageHit): string {
  return `${hit.sessionId}:${hit.messageId}:${hit.messageIndex}`;
}
