// The page's one set of settings tools, wired to the shell, the settings store, the preset library,
// the agent context file and the runtime and material refreshes; and its start-up step, which
// points it at the root.
import { invoke } from '../../bridge';
import type { StartupStep } from '../../app/startup';
import type { FrameContextValue } from '../../app/frameContext';
import { refreshRuntimeStatus } from '../../runtime';
import { settingsStore } from '../../service/client';
import { agentContextSaver } from '../../state/agentContextFile';
import { presetLibrary } from '../presets/instance';
import { useStore } from '../useStore';
import { createSettingsTools, type SettingsDialog, type SettingsToolsState } from './settingsTools';

let root: (() => FrameContextValue) | null = null;
const current = () => {
  if (!root) throw new Error('设置页尚未启动。');
  return root();
};

export const settingsTools = createSettingsTools({
  invoke: (name, args) => invoke(name, args),
  frame: () => {
    const frame = current();
    return {
      setError: frame.setError,
      setNotice: frame.setNotice,
      setDialog: (dialog: SettingsDialog | null) => frame.setSettingsDialog(dialog),
      draftOutputText: () => current().draftOutputText,
      setDraftOutputText: frame.setDraftOutputText,
      presetDirText: () => current().presetDirText,
      setPresetDirText: frame.setPresetDirText,
    };
  },
  saveSetting: (key, text) => settingsStore.save(key, text),
  scanPresetFolder: (dir) => presetLibrary.scanPresetFolder(dir),
  lastScanDir: () => presetLibrary.state().localScan.presetDir,
  saveAgentContext: () => agentContextSaver.saveNow(),
  refreshRuntimeStatus: () => refreshRuntimeStatus(),
  refreshSucaiStatus: () => current().sucai.refreshSucaiStatus(),
});

export function useSettingsTools(): SettingsToolsState {
  return useStore({ subscribe: settingsTools.subscribe, state: settingsTools.state });
}

export const settingsSteps: StartupStep[] = [
  {
    name: 'settings tools',
    run(handle) {
      root = handle.frame;
      return () => {
        if (root === handle.frame) root = null;
      };
    },
  },
];
