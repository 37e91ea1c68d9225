// The page's AI runtime and environment setup, wired to the backend, the service's manifest, the
// material layer's FFmpeg install, the layout package and the recommended presets; the start-up
// step binds the frame and reads the statuses once.
// Exports: aiRuntime, environment, refreshRuntimeStatus, stepFacts, anyInstalling, runtimeSteps.
import { invoke, messageOf } from '../bridge';
import type { StartupStep } from '../app/startup';
import type { FrameContextValue } from '../app/frameContext';
import { frameStepLines } from '../app/stepLines';
import { serviceApi, runtimePlatformQuery } from '../service/client';
import { TIMED_LIMIT_MS } from '../service/request';
import { copyText } from '../shared/clipboard';
import { installLayoutPackage, layoutPackage } from '../editorResources/instance';
import { installRecommendedPresets, recommendedInstall } from '../screens/aiPresets/instance';
import { aiPresetStore } from '../screens/presets/instance';
import { createAiRuntime } from './aiRuntime';
import { createEnvironmentSetup, type EnvStepId, type StepFacts } from './environment';

let frame: () => FrameContextValue | null = () => null;

export const aiRuntime = createAiRuntime({
  invoke: (name, args) => invoke(name, args),
  platform: () => runtimePlatformQuery.get(),
  fetchManifest: () => serviceApi.fetchAiRuntimeDescriptor({ timeoutMs: TIMED_LIMIT_MS }),
  refreshLayout: () => layoutPackage.refresh(),
  forgetLayoutStatus: () => layoutPackage.forgetStatus(),
  ffmpegInstalled: () => frame()?.sucai.getState().ffmpegRuntimeStatus?.installed === true,
  installFfmpeg: () => frame()?.sucai.installFfmpegRuntime() ?? Promise.resolve(false),
  ...frameStepLines(() => frame(), 'aiRuntime'),
  messageOf,
});

// The runtime statuses: the AI runtime, its manifest, the layout status and its manifest at once.
export function refreshRuntimeStatus(): Promise<void> {
  return aiRuntime.refresh();
}

export function stepFacts(step: EnvStepId): StepFacts {
  switch (step) {
    case 'aiRuntime': {
      const status = aiRuntime.state().status;
      return { loaded: status !== null, ready: status?.installed === true };
    }
    case 'ffmpeg': {
      const status = frame()?.sucai.getState().ffmpegRuntimeStatus ?? null;
      return { loaded: status !== null, ready: status?.installed === true };
    }
    case 'layout': {
      const status = layoutPackage.state().status;
      return { loaded: status !== null, ready: status?.installed === true || status?.development === true };
    }
    case 'presets': {
      const { loaded, index } = aiPresetStore.state();
      return { loaded, ready: index.presets.length > 0 };
    }
  }
}

export function anyInstalling(): boolean {
  const current = frame();
  const flags = current ? Object.values(current.installing).some(Boolean) : false;
  return (
    flags ||
    aiRuntime.state().installing ||
    current?.sucai.getState().installingFfmpegRuntime === true ||
    layoutPackage.state().installing ||
    recommendedInstall.state().installing
  );
}

export const environment = createEnvironmentSetup({
  facts: stepFacts,
  anyInstalling,
  stepError: (step) => frame()?.stepErrors[step] ?? '',
  setStepError: (step, text) => frame()?.setStepError(step, text),
  layoutUsable: () => stepFacts('layout').ready,
  installAiRuntime: () => aiRuntime.install({ withVideo: false }),
  readAiStatus: () => invoke('get_ai_runtime_status'),
  storeAiStatus: (status) => aiRuntime.setStatus(status),
  readFfmpegStatus: () => invoke('get_ffmpeg_runtime_status'),
  installFfmpeg: () => frame()?.sucai.installFfmpegRuntime() ?? Promise.resolve(false),
  installLayout: () => installLayoutPackage(false),
  async readLayoutUsable() {
    await layoutPackage.refresh();
    return stepFacts('layout').ready;
  },
  installPresets: installRecommendedPresets,
  async refreshAll() {
    await Promise.all([refreshRuntimeStatus(), frame()?.sucai.refreshSucaiStatus()].map((run) => Promise.resolve(run).catch(() => {})));
  },
  copyText: (text) => copyText(text),
  messageOf,
});

export const runtimeSteps: StartupStep[] = [
  {
    name: 'runtime status',
    run(handle) {
      const bound = () => handle.frame();
      frame = bound;
      void refreshRuntimeStatus();
      return () => {
        if (frame === bound) frame = () => null;
      };
    },
  },
];
