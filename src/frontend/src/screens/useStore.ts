// React's view of a screen's plain state layer: re-renders when the layer signals a change.
// Exports: useStore.
import { useSyncExternalStore } from 'react';

export function useStore<T>(store: { subscribe(listener: () => void): () => unknown; state(): T }): T {
  return useSyncExternalStore(
    (listener) => {
      const stop = store.subscribe(listener);
      return () => void stop();
    },
    store.state,
  );
}
