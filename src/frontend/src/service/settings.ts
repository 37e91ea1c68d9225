// The three settings the backend keeps (preset folder, draft folder, AI service list): the start-up
// sync that brings them into the page and migrates older local copies, reading and saving.
// Exports: SETTINGS_MESSAGES, SettingsDeps, SettingsSnapshot, SettingsStore, createSettingsStore,
// isValidAiServiceList, AI_SERVICE_LIST_KEY.
import { messageOf } from '../bridge';
import { SETTING_KEYS, type LocalStore, type SettingKey } from '../app/storage';
import { createObservable } from './observable';

export const AI_SERVICE_LIST_KEY: SettingKey = 'molan.thirdPartyApis';

export const SETTINGS_MESSAGES = {
  legacyListMalformed: '原有 AI 接口设置格式异常，已保留原始记录，未用空值覆盖。请检查接口设置。',
  storeUnavailable: '设置存储暂时不可用，原有设置未被覆盖。请重新启动软件；本次修改设置时会再次提示。',
  unknownKey: '无法保存此设置。',
  notReady: '设置存储暂时不可用，此次修改未保存，原有设置已保留。请重启软件后重试。',
  listMalformed: 'AI 接口设置格式异常，此次修改未保存，原有设置已保留。',
  saveFailed: '设置保存失败，原有设置已保留。请检查磁盘空间后重试。',
} as const;

export interface SettingsDeps {
  invoke: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
  inShell: () => boolean;
  storage: LocalStore;
}

export interface SettingsSnapshot {
  ready: boolean;
  message: string;
  cache: Readonly<Partial<Record<SettingKey, string>>>;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

// Every entry is an object whose `parameters` is a non-empty list of {key, value} texts.
export function isValidAiServiceList(text: string): boolean {
  let list: unknown;
  try {
    list = JSON.parse(text);
  } catch {
    return false;
  }
  if (!Array.isArray(list)) return false;
  return list.every((entry) => {
    if (!isObject(entry)) return false;
    const parameters = entry.parameters;
    return (
      Array.isArray(parameters) &&
      parameters.length > 0 &&
      parameters.every((p) => isObject(p) && typeof p.key === 'string' && typeof p.value === 'string')
    );
  });
}

const isSettingKey = (key: string): key is SettingKey => (SETTING_KEYS as readonly string[]).includes(key);

export function createSettingsStore(deps: SettingsDeps) {
  const { storage } = deps;
  const changes = createObservable();
  let snapshot: SettingsSnapshot = { ready: false, message: '', cache: {} };

  const update = (patch: Partial<SettingsSnapshot>) => {
    snapshot = { ...snapshot, ...patch };
    changes.notify();
  };
  const cacheWith = (key: SettingKey, value: string) => ({ ...snapshot.cache, [key]: value });
  // The AI service list holds API keys: once the backend has it, the legacy local copy goes.
  const dropLegacyList = () => storage.removeItem(AI_SERVICE_LIST_KEY);

  async function migrate(cache: Partial<Record<SettingKey, string>>, message: string) {
    for (const key of SETTING_KEYS) {
      if (key in cache) continue;
      const local = storage.getItem(key);
      if (local === null || local.trim() === '') continue;
      if (key === AI_SERVICE_LIST_KEY) {
        if (!isValidAiServiceList(local)) {
          message = SETTINGS_MESSAGES.legacyListMalformed;
          continue;
        }
        if ((JSON.parse(local) as unknown[]).length === 0) continue;
      }
      const answer = await deps.invoke('save_client_setting', { key, value: local, onlyIfMissing: true });
      if (typeof answer !== 'string') throw new Error('save_client_setting answered no text');
      cache[key] = answer;
      if (key === AI_SERVICE_LIST_KEY) dropLegacyList();
    }
    return message;
  }

  // Never rejects: a failure leaves the store not ready with its message for the error line.
  async function sync(): Promise<void> {
    if (!deps.inShell()) {
      update({ ready: true });
      return;
    }
    const cache: Partial<Record<SettingKey, string>> = {};
    let message = '';
    try {
      const answer = await deps.invoke('load_client_settings');
      if (!isObject(answer)) throw new Error('load_client_settings answered no object');
      for (const key of SETTING_KEYS) {
        if (typeof answer[key] === 'string') cache[key] = answer[key];
      }
      if (AI_SERVICE_LIST_KEY in cache) dropLegacyList();
      message = await migrate(cache, message);
      update({ ready: true, message, cache });
    } catch {
      update({ ready: false, message: SETTINGS_MESSAGES.storeUnavailable, cache });
    }
  }

  // The synced text, else the local copy; null when neither holds one.
  function read(key: SettingKey): string | null {
    const cached = snapshot.cache[key];
    return cached !== undefined ? cached : storage.getItem(key);
  }

  async function save(key: string, text: string): Promise<void> {
    if (!isSettingKey(key)) throw new Error(SETTINGS_MESSAGES.unknownKey);
    if (!snapshot.ready) throw new Error(SETTINGS_MESSAGES.notReady);
    if (key === AI_SERVICE_LIST_KEY && !isValidAiServiceList(text)) throw new Error(SETTINGS_MESSAGES.listMalformed);
    let value = text;
    const inShell = deps.inShell();
    if (inShell) {
      let answer: unknown;
      try {
        answer = await deps.invoke('save_client_setting', { key, value: text, onlyIfMissing: false });
      } catch {
        throw new Error(SETTINGS_MESSAGES.saveFailed);
      }
      if (typeof answer !== 'string') throw new Error(SETTINGS_MESSAGES.saveFailed);
      value = answer;
    } else {
      try {
        storage.setItem(key, text);
      } catch (reason) {
        throw new Error(messageOf(reason));
      }
    }
    update({ cache: cacheWith(key, value) });
    if (key === AI_SERVICE_LIST_KEY) {
      if (inShell) dropLegacyList();
      return;
    }
    try {
      storage.setItem(key, value);
    } catch {
      // the mirror only serves a page started outside the shell
    }
  }

  return {
    sync,
    read,
    save,
    ready: () => snapshot.ready,
    message: () => snapshot.message,
    snapshot: () => snapshot,
    subscribe: changes.subscribe,
  };
}

export type SettingsStore = ReturnType<typeof createSettingsStore>;
