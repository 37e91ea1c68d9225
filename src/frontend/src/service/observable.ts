// A minimal change signal for the plain state layers, read by React through useSyncExternalStore.
// Exports: Observable, createObservable.

export interface Observable {
  subscribe(listener: () => void): () => void;
  notify(): void;
}

export function createObservable(): Observable {
  const listeners = new Set<() => void>();
  return {
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    notify() {
      for (const listener of [...listeners]) listener();
    },
  };
}
