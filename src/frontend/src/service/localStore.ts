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

// A storage that refuses access (private mode, a sandbox) reads as empty; a refused write throws
// the storage's own error, which a save outside the shell reports.
export function browserLocalStore(): LocalStore {
  return {
    getItem: (key) => {
      try {
        return window.localStorage.getItem(key);
      } catch {
        return null;
      }
    },
    setItem: (key, value) => window.localStorage.setItem(key, value),
    removeItem: (key) => {
      try {
        window.localStorage.removeItem(key);
      } catch {
        // a storage that cannot be reached holds nothing to remove
      }
    },
  };
}
