// The local-storage keys of the settings and login-session layers, and the one place they are read
// and written. Exports: LocalStore, LOCAL_KEYS, SETTING_KEYS, SettingKey, browserLocalStore.

export interface LocalStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

// The three settings the backend keeps, in the order the sync migrates them.
export const SETTING_KEYS = ['molan.customPresetDir', 'molan.draftOutputDir', 'molan.thirdPartyApis'] as const;
export type SettingKey = (typeof SETTING_KEYS)[number];

export const LOCAL_KEYS = {
  authToken: 'molan.authToken',
  authSessionPendingClear: 'molan.authSessionPendingClear',
} as const;

// A storage that is missing or refuses access (private mode, quota) reads as empty and refuses writes.
export function browserLocalStore(): LocalStore {
  const store = (): Storage => {
    const storage = typeof window === 'undefined' ? undefined : window.localStorage;
    if (!storage) throw new Error('本地存储不可用。');
    return storage;
  };
  return {
    getItem: (key) => {
      try {
        return store().getItem(key);
      } catch {
        return null;
      }
    },
    setItem: (key, value) => store().setItem(key, value),
    removeItem: (key) => {
      try {
        store().removeItem(key);
      } catch {
        // a store that cannot be reached holds nothing to remove
      }
    },
  };
}
