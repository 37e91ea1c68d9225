// The page's one preset library, wired to the shell, the service client and local storage; its
// start-up step; the hook components read it with; and the slot the preset actions fill.
import type { MouseEvent } from 'react';
import { invoke } from '../../bridge';
import type { StartupStep } from '../../app/startup';
import { storage } from '../../app/storage';
import { serviceApi, settingsStore } from '../../service/client';
import { realClock } from '../../service/request';
import { useStore } from '../useStore';
import { CATALOGUE_LIMIT_MS } from './catalogue';
import { createPresetLibrary, type PresetState } from './presetLibrary';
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
];

// What the card buttons and the right-click menu do is the preset actions' part; until they plug
// in here the buttons do nothing.
export interface PresetActions {
  onAction(record: PresetRecord): void;
  onToggleFavorite(record: PresetRecord): void;
  onMenu(record: PresetRecord, event: MouseEvent): void;
}

export const PRESET_ACTIONS: Partial<PresetActions> = {};
