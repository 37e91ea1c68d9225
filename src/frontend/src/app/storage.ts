// The page's local and session storage, in one place: every key, its default and its form.
// Readers never throw: a missing, unreadable or malformed value reads as the default. Writers
// report a refused write as its message (null when it was stored) and never throw either.

type Area = 'local' | 'session';

function areaOf(area: Area): Storage | null {
  try {
    return area === 'local' ? globalThis.localStorage ?? null : globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

function messageOf(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

export function readText(key: string, area: Area = 'local'): string | null {
  try {
    return areaOf(area)?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string, area: Area = 'local'): string | null {
  const storage = areaOf(area);
  if (!storage) return '本地存储不可用。';
  try {
    storage.setItem(key, value);
    return null;
  } catch (reason) {
    return messageOf(reason);
  }
}

export function removeKey(key: string, area: Area = 'local'): void {
  try {
    areaOf(area)?.removeItem(key);
  } catch {
    // Nothing to do: a key that cannot be removed reads as whatever the storage still holds.
  }
}

function readJson(key: string, area: Area = 'local'): unknown {
  const text = readText(key, area);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function writeJson(key: string, value: unknown, area: Area = 'local'): string | null {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch (reason) {
    return messageOf(reason);
  }
  return writeText(key, text, area);
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function readObject(key: string): Record<string, unknown> {
  const value = readJson(key);
  return isPlainObject(value) ? value : {};
}

function readArray(key: string, area: Area = 'local'): unknown[] {
  const value = readJson(key, area);
  return Array.isArray(value) ? value : [];
}

export const KEYS = {
  customPresetDir: 'molan.customPresetDir',
  draftOutputDir: 'molan.draftOutputDir',
  thirdPartyApis: 'molan.thirdPartyApis',
  aiEditingEnabled: 'molan.aiEditingEnabled',
  windowWide: 'molan.windowWide',
  theme: 'molan.theme',
  favoritePresetIndex: 'molan.favoritePresetIndex',
  favoritePresets: 'molan.favoritePresets',
  onlinePresetInstallPaths: 'molan.onlinePresetInstallPaths',
  hotTemplateInstallPaths: 'molan.hotTemplateInstallPaths',
  videoTemplateInstallPaths: 'molan.videoTemplateInstallPaths',
  hotTemplatesCache: 'molan.hotTemplatesCache',
  videoTemplatesCache: 'molan.videoTemplatesCache',
  videoEditingSettings: 'molan.videoEditingSettings',
  customDoubaoVoices: 'molan.customDoubaoVoices',
  sucaiSelectedLibraryId: 'molan.sucai.selectedLibraryId',
  sucaiSelectedCollectionId: 'molan.sucai.selectedCollectionId',
  sucaiDefaultLibraryId: 'molan.sucai.defaultLibraryId',
  sucaiMatchingPolicy: 'molan.sucai.matchingPolicy',
  authToken: 'molan.authToken',
  authSessionPendingClear: 'molan.authSessionPendingClear',
  smsCooldownPrefix: 'molan.smsCooldown.',
  recentSearches: 'kanvo.sucai.recent-searches.v1',
} as const;

// The three settings the backend store keeps, in the order the settings sync migrates them; local
// storage holds their older copies and mirrors.
export const SETTING_KEYS = [KEYS.customPresetDir, KEYS.draftOutputDir, KEYS.thirdPartyApis] as const;
export type SettingKey = (typeof SETTING_KEYS)[number];

// The keys of the login-session layer.
export const LOCAL_KEYS = {
  authToken: KEYS.authToken,
  authSessionPendingClear: KEYS.authSessionPendingClear,
} as const;

// The key-value view the settings and session layers take, so their tables can pass a memory store.
export interface LocalStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

// Local storage through the tolerant readers; a refused write throws its message, because a save
// outside the shell must fail when nothing was kept.
export function browserLocalStore(): LocalStore {
  return {
    getItem: (key) => readText(key),
    setItem: (key, value) => {
      const refused = writeText(key, value);
      if (refused !== null) throw new Error(refused);
    },
    removeItem: (key) => removeKey(key),
  };
}

// A text key with its reader and writer; `null` is "absent".
function textKey(key: string) {
  return {
    key,
    read: (): string | null => readText(key),
    write: (value: string): string | null => writeText(key, value),
    remove: (): void => removeKey(key),
  };
}

// A switch stored as "true"/"false" that is on unless the text says otherwise.
function flagKey(key: string, onText: string, offText: string, defaultOn: boolean) {
  return {
    key,
    read: (): boolean => {
      const text = readText(key);
      return defaultOn ? text !== offText : text === onText;
    },
    write: (on: boolean): string | null => writeText(key, on ? onText : offText),
  };
}

function objectKey(key: string) {
  return {
    key,
    read: (): Record<string, unknown> => readObject(key),
    write: (value: Record<string, unknown>): string | null => writeJson(key, value),
  };
}

export const storage = {
  customPresetDir: textKey(KEYS.customPresetDir),
  draftOutputDir: textKey(KEYS.draftOutputDir),
  // The service list may carry keys: it is never written here again, only read once for the
  // migration into the backend store and removed.
  thirdPartyApis: { key: KEYS.thirdPartyApis, read: () => readText(KEYS.thirdPartyApis), remove: () => removeKey(KEYS.thirdPartyApis) },
  aiEditingEnabled: flagKey(KEYS.aiEditingEnabled, 'true', 'false', true),
  windowWide: flagKey(KEYS.windowWide, 'true', 'false', true),
  darkTheme: flagKey(KEYS.theme, 'dark', 'light', false),
  favoritePresetIndex: {
    key: KEYS.favoritePresetIndex,
    // Absent or malformed reads as undefined, so the older list is consulted instead.
    read: (): Record<string, unknown> | undefined => {
      const value = readJson(KEYS.favoritePresetIndex);
      return isPlainObject(value) ? value : undefined;
    },
    write: (value: Record<string, unknown>): string | null => writeJson(KEYS.favoritePresetIndex, value),
  },
  favoritePresets: {
    key: KEYS.favoritePresets,
    read: (): string[] => readArray(KEYS.favoritePresets).filter((item): item is string => typeof item === 'string'),
  },
  onlinePresetInstallPaths: {
    key: KEYS.onlinePresetInstallPaths,
    // Entries without a path are dropped: the preset counts as not installed.
    read: (): Record<string, string> => {
      const paths: Record<string, string> = {};
      for (const [name, path] of Object.entries(readObject(KEYS.onlinePresetInstallPaths))) {
        if (typeof path === 'string' && path !== '') paths[name] = path;
      }
      return paths;
    },
    write: (value: Record<string, string>): string | null => writeJson(KEYS.onlinePresetInstallPaths, value),
  },
  hotTemplateInstallPaths: objectKey(KEYS.hotTemplateInstallPaths),
  videoTemplateInstallPaths: objectKey(KEYS.videoTemplateInstallPaths),
  hotTemplatesCache: objectKey(KEYS.hotTemplatesCache),
  videoTemplatesCache: objectKey(KEYS.videoTemplatesCache),
  videoEditingSettings: {
    key: KEYS.videoEditingSettings,
    // Raw value for the settings reader; undefined when absent or unreadable.
    read: (): unknown => readJson(KEYS.videoEditingSettings),
    write: (value: Record<string, unknown>): string | null => writeJson(KEYS.videoEditingSettings, value),
  },
  customDoubaoVoices: {
    key: KEYS.customDoubaoVoices,
    read: (): unknown[] => readArray(KEYS.customDoubaoVoices),
    write: (value: unknown[]): string | null => writeJson(KEYS.customDoubaoVoices, value),
  },
  sucaiSelectedLibraryId: idKey(KEYS.sucaiSelectedLibraryId),
  sucaiSelectedCollectionId: idKey(KEYS.sucaiSelectedCollectionId),
  sucaiDefaultLibraryId: idKey(KEYS.sucaiDefaultLibraryId),
  sucaiMatchingPolicy: objectKey(KEYS.sucaiMatchingPolicy),
  authToken: { key: KEYS.authToken, read: () => readText(KEYS.authToken), remove: () => removeKey(KEYS.authToken) },
  authSessionPendingClear: textKey(KEYS.authSessionPendingClear),
  smsCooldown: {
    keyOf: (phone: string): string => KEYS.smsCooldownPrefix + phone.trim(),
    // The end of the cooldown in ms since the epoch; 0 when absent or not a number.
    read: (phone: string): number => {
      const value = Number(readText(KEYS.smsCooldownPrefix + phone.trim()) ?? '');
      return Number.isFinite(value) && value > 0 ? value : 0;
    },
    write: (phone: string, endMs: number): string | null => writeText(KEYS.smsCooldownPrefix + phone.trim(), String(endMs)),
    remove: (phone: string): void => removeKey(KEYS.smsCooldownPrefix + phone.trim()),
  },
  recentSearches: {
    key: KEYS.recentSearches,
    read: (): unknown[] => readArray(KEYS.recentSearches, 'session'),
    write: (value: unknown[]): string | null => writeJson(KEYS.recentSearches, value, 'session'),
  },
};

// An id text that is empty when absent; removed when what it names no longer exists.
function idKey(key: string) {
  return {
    key,
    read: (): string => readText(key) ?? '',
    write: (value: string): string | null => writeText(key, value),
    remove: (): void => removeKey(key),
  };
}
