// The page's one recommended install, wired to the service catalogue, the preset library and the
// AI-preset index; its start-up step binds the frame's lines and the `presets` install step.
import type { StartupStep } from '../../app/startup';
import { serviceApi } from '../../service/client';
import { TIMED_LIMIT_MS } from '../../service/request';
import { sharedCards } from '../../state/installGate';
import { useStore } from '../useStore';
import { aiPresetStore, presetActions, presetLibrary } from '../presets/instance';
import { categoryMapOf, findInstalledPresetPath, fromCatalogue } from '../presets/presetRecord';
import { createRecommendedInstall, type RecommendedInstallFrame, type RecommendedInstallState } from './recommendedInstall';

const NO_FRAME: RecommendedInstallFrame = { setError: () => {}, setNotice: () => {}, setPresetsStepError: () => {}, clearPresetsProgress: () => {} };
let frame: RecommendedInstallFrame = NO_FRAME;

export const recommendedInstall = createRecommendedInstall({
  aiPresets: aiPresetStore,
  async fetchThemePresets(tag) {
    const entries = await serviceApi.fetchThemePresets(tag, { timeoutMs: TIMED_LIMIT_MS });
    return fromCatalogue(entries, categoryMapOf(presetLibrary.state().filterOptions?.category_options));
  },
  installedPath: (item) => findInstalledPresetPath(item, presetLibrary.state().installPaths, presetLibrary.state().localScan.presets),
  installOnePreset: (item, sync, purpose) => presetActions.installOnePreset(item, sync, purpose),
  refreshOnlineCache: () => presetLibrary.refreshOnlineCache(),
  setInstallingKey: (key) => sharedCards.setInstallingKey(key),
  frame: () => frame,
});

// What the home screen's environment setup calls: the install of the first font theme, true when
// a preset of that theme is in the index afterwards.
export const installRecommendedPresets = (): Promise<boolean> => recommendedInstall.installDefaultTheme();

export function useRecommendedInstall(): RecommendedInstallState {
  return useStore({ subscribe: recommendedInstall.subscribe, state: recommendedInstall.state });
}

export const aiPresetSteps: StartupStep[] = [
  {
    name: 'recommended presets',
    run(handle) {
      frame = {
        setError: (text) => handle.frame().setError(text),
        setNotice: (text) => handle.frame().setNotice(text),
        setPresetsStepError: (text) => handle.frame().setStepError('presets', text),
        clearPresetsProgress: () => handle.frame().clearProgress('presets'),
      };
      // The dock's progress line follows the `presets` step while the install runs.
      let installing = false;
      const stop = recommendedInstall.subscribe(() => {
        const now = recommendedInstall.state().installing;
        if (now !== installing) handle.frame().setInstalling('presets', (installing = now));
      });
      return () => {
        stop();
        frame = NO_FRAME;
      };
    },
  },
];
