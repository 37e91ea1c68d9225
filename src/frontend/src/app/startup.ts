// Start-up step 2: what the root starts once after its first render, each step independent of
// the others. A screen that needs work at start adds its step here, in the order of the list;
// a step may return a function that stops it when the root goes away.
import { listen, messageOf } from '../bridge';
import { startAgentContextPoll, type AgentApiContext } from './agentContext';
import { agentContextSaver, bindAgentContextFile } from '../state/agentContextFile';
import { storage } from './storage';
import { applyWindowMode } from './windowMode';
import { updateSteps } from '../screens/about/instance';
import { accountSteps } from '../screens/account/instance';
import { shareSteps } from '../screens/share/instance';
import { presetSteps } from '../screens/presets/instance';
import { layoutSteps } from '../editorResources/instance';
import { aiPresetSteps } from '../screens/aiPresets/instance';
import { runtimeSteps } from '../runtime/instance';
import { settingsSteps } from '../screens/settings/instance';
import type { AppConfigValue, FrameContextValue } from './frameContext';
import type { UpdateInfo } from '../service/appConfig';

// The root's own setters the steps use beside the frame's public operations.
export interface StartupHandle {
  frame(): FrameContextValue;
  acceptProgress(payload: unknown): void;
  setPlatformName(platform: string): void;
  setAgentContext(context: AgentApiContext | null): void;
  setAppConfig(config: AppConfigValue): void;
  services: StartupServices;
}

export interface StartupServices {
  // The settings sync's message, which the preset scan puts on the error line again.
  settingsMessage(): string;
  runtimePlatform(): Promise<{ platform: string }>;
  fetchAppConfig(signal: AbortSignal): Promise<AppConfigValue>;
  fetchUpdateInfo(): Promise<UpdateInfo>;
}

export interface StartupStep {
  name: string;
  run(handle: StartupHandle): void | (() => void);
}

function isAbort(reason: unknown): boolean {
  return reason instanceof DOMException && reason.name === 'AbortError';
}

export const STARTUP_STEPS: StartupStep[] = [
  {
    name: 'download progress',
    run(handle) {
      let stop: (() => void) | null = null;
      let alive = true;
      listen('resource-download-progress', (payload) => handle.acceptProgress(payload))
        .then((unlisten) => (alive ? (stop = unlisten) : unlisten()))
        .catch((reason) => console.warn('订阅下载进度失败：', messageOf(reason)));
      return () => {
        alive = false;
        stop?.();
      };
    },
  },
  ...presetSteps,
  ...aiPresetSteps,
  {
    name: 'platform detection',
    run(handle) {
      handle.services
        .runtimePlatform()
        .then((answer) => handle.setPlatformName(answer.platform))
        .catch((reason) => console.warn('读取运行平台失败：', messageOf(reason)));
    },
  },
  {
    name: 'agent API context poll',
    run: (handle) => startAgentContextPoll((context) => handle.setAgentContext(context)),
  },
  {
    // Its result replaces the context's file path; later saves follow the values it is made of.
    name: 'agent context file',
    run(handle) {
      const unbind = bindAgentContextFile((file) => handle.frame().setAgentContextFile(file));
      agentContextSaver.saveNow();
      return unbind;
    },
  },
  {
    name: 'application config',
    run(handle) {
      const controller = new AbortController();
      handle.services
        .fetchAppConfig(controller.signal)
        .then((config) => handle.setAppConfig(config))
        .catch((reason) => {
          if (!isAbort(reason) && !controller.signal.aborted) console.warn('读取应用配置失败：', messageOf(reason));
        });
      return () => controller.abort();
    },
  },
  {
    name: 'material status',
    run(handle) {
      void handle.frame().sucai.refreshSucaiStatus();
    },
  },
  {
    name: 'window mode',
    run() {
      applyWindowMode(storage.windowWide.read()).catch((reason) => console.warn('恢复窗口大小失败：', messageOf(reason)));
    },
  },
  ...accountSteps,
  ...shareSteps,
  ...updateSteps,
  ...layoutSteps,
  ...runtimeSteps,
  ...settingsSteps,
];
