// The search box's query, its filter controls, the hits and the in-flight
// flag. Each change cancels the pending pause and outdates the request
// before it, and tells the core to stop that request; only the newest
// request may change the hits or the flag.
import type { MessageHit, SearchArgs, SearchSort } from '../../state/records';

export type { MessageHit, SearchArgs, SearchSort };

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
}

export const SEARCH_PAUSE_MS = 180;
export const SEARCH_LIMIT = 100;

export type SearchRequest = (args: SearchArgs) => Promise<MessageHit[]>;
export type SearchCancel = (queryId: number) => void;

export function searchArgs(query: string, controls: SearchControls, queryId: number): SearchArgs {
  const args: SearchArgs = { query, limit: SEARCH_LIMIT, queryId };
  if (controls.agent) args.agents = [controls.agent];
  if (controls.project.trim()) args.projects = [controls.project.trim()];
  if (controls.role) args.roles = [controls.role];
  if (controls.after) args.after = controls.after;
  if (controls.before) args.before = controls.before;
  if (controls.sort !== 'relevance') args.sort = controls.sort;
  return args;
}

export class SearchState {
  private snapshot: SearchSnapshot = { query: '', controls: NO_SEARCH_CONTROLS, hits: [], inFlight: false, searching: false };
  private listeners = new Set<() => void>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private generation = 0;
  // Ids grow across page loads too, so a newer page's query never looks older.
  private nextId = Date.now();
  private sentId: number | null = null;

  constructor(
    private readonly request: SearchRequest,
    private readonly cancel: SearchCancel = () => undefined,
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

  private outdate(): number {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (this.sentId !== null) this.cancel(this.sentId);
    this.sentId = null;
    return ++this.generation;
  }

  private restart(patch: Partial<SearchSnapshot>): void {
    const generation = this.outdate();
    const next = { ...this.snapshot, ...patch };
    const trimmed = next.query.trim();
    this.update({ ...patch, searching: trimmed !== '' });
    if (trimmed === '') return;
    this.timer = setTimeout(() => {
      this.timer = null;
      const queryId = this.nextId++;
      this.sentId = queryId;
      this.update({ inFlight: true });
      const settle = (hits: MessageHit[]) => {
        if (generation !== this.generation) return;
        this.sentId = null;
        this.update({ hits, inFlight: false, searching: false });
      };
      this.request(searchArgs(trimmed, next.controls, queryId)).then(
        (hits) => settle(Array.isArray(hits) ? hits : []),
        () => settle([]),
      );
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
