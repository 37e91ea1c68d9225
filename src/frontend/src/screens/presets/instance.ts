// The page's one preset library, wired to the shell, the service client and local storage; its
// start-up step; the hook components read it with; and the slot the preset actions fill.
import type { MouseEvent } from 'react';
import { invoke } from '../../bridge';
import { afterIndexWrites } from '../../app/agentContext';
import type { StartupStep } from '../../app/startup';
import { storage } from '../../app/storage';
import { serviceApi, settingsStore } from '../../service/client';
import { realClock } from '../../service/request';
import { useStore } from '../useStore';
import { CATALOGUE_LIMIT_MS } from './catalogue';
import { createPresetLibrary, type PresetState } from './presetLibrary';
import { createAiPresetStore, type AiPresetStoreState } from './aiPresetStore';
import { createPresetActions, type PresetActionFrame, type PresetActionState } from './presetActions';
import { copyWithNotice } from '../../shared/copyWithNotice';
import { sharedCards } from '../../state/installGate';
import { templateLibrary } from '../templates/templateStore';
import type { PresetRecord } from './presetRecord';

// Browser tests lower the catalogue bound here (through the page's test hook).
export const presetTesting = { limitMs: CATALOGUE_LIMIT_MS };

export const presetLibrary = createPresetLibrary({
  invoke: (name, args) => invoke(name, args),
  service: serviceApi,
  now: () => realClock.now(),
  limitMs: () => presetTesting.limitMs,
  store: {
    readFavoriteIndex: () => storage.favoritePresetIndex.read(),
    readLegacyFavorites: () => storage.favoritePresets.read(),
    writeFavoriteIndex: (index) => void storage.favoritePresetIndex.write(index as unknown as Record<string, unknown>),
    readInstallPaths: () => storage.onlinePresetInstallPaths.read(),
    writeInstallPaths: (paths) => void storage.onlinePresetInstallPaths.write(paths),
  },
});

export function usePresetState(): PresetState {
  return useStore({ subscribe: presetLibrary.subscribe, state: presetLibrary.state });
}

// The AI-preset index the root holds; the agent-context push waits for its load.
export const aiPresetStore = createAiPresetStore({ invoke: (name, args) => invoke(name, args), queueWrite: afterIndexWrites });

export function useAiPresetState(): AiPresetStoreState {
  return useStore({ subscribe: aiPresetStore.subscribe, state: aiPresetStore.state });
}

const NO_ACTION_FRAME: PresetActionFrame = {
  setError: () => {},
  setNotice: () => {},
  setToast: () => {},
  presetDir: () => '',
  openPresetDirSettings: () => {},
  savedAsTemplate: () => {},
  copy: async () => false,
  windowSize: () => ({ width: window.innerWidth, height: window.innerHeight }),
};
let actionFrame: PresetActionFrame = NO_ACTION_FRAME;

export const presetActions = createPresetActions({
  invoke: (name, args) => invoke(name, args),
  service: serviceApi,
  library: presetLibrary,
  aiPresets: aiPresetStore,
  gate: sharedCards,
  frame: () => actionFrame,
  now: () => realClock.now(),
});

export function usePresetActionState(): PresetActionState {
  return useStore({ subscribe: presetActions.subscribe, state: presetActions.state });
}

export const presetSteps: StartupStep[] = [
  {
    name: 'preset library',
    run(handle) {
      presetLibrary.bindFrame({
        settingsMessage: () => handle.services.settingsMessage(),
        setError: (text) => handle.frame().setError(text),
        setNotice: (text) => handle.frame().setNotice(text),
        setToast: (text) => handle.frame().setToast(text),
        setSearchLoading: (loading) => handle.frame().setSearchLoading(loading),
        setScanWarnings: (warnings) => handle.frame().setPresetScanWarnings(warnings),
        setFavoritesLoaded: (loaded) => handle.frame().setFavoritesLoaded(loaded),
        closeMenu: () => handle.frame().closeMenu(),
        presetDir: () => handle.frame().presetDirText,
        savePresetDir: async (dir) => {
          await settingsStore.save('molan.customPresetDir', dir);
          handle.frame().setPresetDirText(dir);
        },
      });
      presetLibrary.start();
      return () => presetLibrary.bindFrame(null);
    },
  },
  {
    name: 'preset actions',
    run(handle) {
      actionFrame = {
        setError: (text) => handle.frame().setError(text),
        setNotice: (text) => handle.frame().setNotice(text),
        setToast: (text) => handle.frame().setToast(text),
        presetDir: () => handle.frame().presetDirText,
        openPresetDirSettings: () => {
          handle.frame().navigate('settings');
          handle.frame().setSettingsDialog('presetDir');
        },
        savedAsTemplate: (kind, record) => templateLibrary.savedAsTemplate(kind, record),
        copy: (text) => copyWithNotice(text, undefined, (notice) => handle.frame().setNotice(notice)),
        windowSize: () => ({ width: window.innerWidth, height: window.innerHeight }),
      };
      handle.frame().setMenuCloser(() => presetActions.closeMenu());
      return () => {
        actionFrame = NO_ACTION_FRAME;
        handle.frame().setMenuCloser(null);
      };
    },
  },
  {
    // Loaded (or failed) marks the index ready for the push, which then carries it once known.
    name: 'AI-preset index',
    run(handle) {
      const publish = () => {
        const { loaded } = aiPresetStore.state();
        if (!loaded) return;
        handle.frame().setAiPresetIndex(aiPresetStore.pushValue() as unknown as Record<string, unknown> | null);
        handle.frame().setAiPresetsLoaded(true);
      };
      const stop = aiPresetStore.subscribe(publish);
      void aiPresetStore.load();
      return stop;
    },
  },
];

// What the card buttons and the right-click menu do is the preset actions' part; until they plug
// in here the buttons do nothing.
export interface PresetActions {
  onAction(record: PresetRecord): void;
  onToggleFavorite(record: PresetRecord): void;
  onMenu(record: PresetRecord, event: MouseEvent): void;
}

export const PRESET_ACTIONS: Partial<PresetActions> = {
  onAction: (record) => void presetActions.handlePresetAction(record),
  onToggleFavorite: (record) => void presetActions.toggleFavorite(record),
  onMenu: (record, event) => presetActions.openPresetContextMenu(record, { x: event.clientX, y: event.clientY }),
};
