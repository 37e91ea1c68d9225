// A local storage in memory for the Vitest tables; `failWrites` makes every write throw as a full
// or refused storage does.
import type { LocalStore } from '../app/storage';

export interface MemoryStorage extends LocalStore {
  readonly items: Map<string, string>;
  failWrites: boolean;
  writes: string[];
}

export function createMemoryStorage(initial: Record<string, string> = {}): MemoryStorage {
  const items = new Map(Object.entries(initial));
  const storage: MemoryStorage = {
    items,
    failWrites: false,
    writes: [],
    getItem: (key) => items.get(key) ?? null,
    setItem(key, value) {
      if (storage.failWrites) throw new Error('QuotaExceededError');
      storage.writes.push(key);
      items.set(key, String(value));
    },
    removeItem: (key) => {
      items.delete(key);
    },
  };
  return storage;
}
