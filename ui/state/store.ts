// A minimal observable value for views (`useSyncExternalStore`): every change
// publishes a new immutable snapshot, so a view can compare by identity.

export interface Store<T> {
  getState(): T;
  subscribe(listener: () => void): () => void;
}

export interface WritableStore<T> extends Store<T> {
  // Publishes `update(state)`; an update that returns the same object is a no-op.
  update(update: (state: T) => T): void;
  set(state: T): void;
}

export function createStore<T>(initial: T): WritableStore<T> {
  let state = initial;
  const listeners = new Set<() => void>();
  const set = (next: T) => {
    if (Object.is(next, state)) return;
    state = next;
    // A listener that unsubscribes others while running must not skip anyone.
    for (const listener of [...listeners]) listener();
  };
  return {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    update: (update) => set(update(state)),
    set,
  };
}
