// The search box's query, hits and in-flight flag. Each change cancels the
// pending pause and outdates the request before it; only the newest request
// may change the hits or the flag.
export interface MessageHit {
  sessionId: string;
  messageId: string;
  messageIndex: number;
  score: number;
  snippet: string;
  title: string;
  agent: string;
}

export interface SearchSnapshot {
  query: string;
  hits: MessageHit[];
  inFlight: boolean;
}

export const SEARCH_PAUSE_MS = 180;
export const SEARCH_LIMIT = 100;

export type SearchRequest = (query: string, limit: number) => Promise<MessageHit[]>;

export class SearchState {
  private snapshot: SearchSnapshot = { query: '', hits: [], inFlight: false };
  private listeners = new Set<() => void>();
  private timer: ReturnType<typeof setTimeout> | null = null;
  private generation = 0;

  constructor(private readonly request: SearchRequest) {}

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
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const generation = ++this.generation;
    this.update({ query });
    const trimmed = query.trim();
    if (trimmed === '') return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.update({ inFlight: true });
      this.request(trimmed, SEARCH_LIMIT).then(
        (hits) => {
          if (generation === this.generation) this.update({ hits: Array.isArray(hits) ? hits : [], inFlight: false });
        },
        () => {
          if (generation === this.generation) this.update({ hits: [], inFlight: false });
        },
      );
    }, SEARCH_PAUSE_MS);
  }

  dispose(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.generation++;
    this.listeners.clear();
  }
}

export function hitKey(hit: MessageHit): string {
  return `${hit.sessionId}:${hit.messageId}:${hit.messageIndex}`;
}
