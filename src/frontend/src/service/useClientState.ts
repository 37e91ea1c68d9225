// React's view of the settings store and the login session: components re-render when either
// changes. Exports: useSettingsState, useSessionState.
import { useSyncExternalStore } from 'react';
import { sessionStore, settingsStore } from './client';
import type { SessionSnapshot, SessionStore } from './session';
import type { SettingsSnapshot, SettingsStore } from './settings';

export function useSettingsState(store: SettingsStore = settingsStore): SettingsSnapshot {
  return useSyncExternalStore(store.subscribe, store.snapshot);
}

export function useSessionState(store: SessionStore = sessionStore): SessionSnapshot {
  return useSyncExternalStore(store.subscribe, store.snapshot);
}
