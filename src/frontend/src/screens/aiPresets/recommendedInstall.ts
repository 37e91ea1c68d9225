// The recommended install of highlight-subtitle presets: the entry point (reinstall confirmation,
// theme picker) and the install of one font theme from the maker's catalogue into the application's
// AI preset library. The home screen's environment setup runs the same install with the first theme.
// Its downloads run one after another and stay outside the download-and-install gate; the
// backend's own one-install guard still refuses a second install meanwhile.
import { messageOf } from '../../bridge';
import { createObservable } from '../../service/observable';
import type { DownloadPurpose } from '../../service/endpoints';
import type { AiPresetStore } from '../presets/aiPresetStore';
import { addOrUpdateAiPreset, aiPresetEntryOf, relocateOntoFolder } from '../presets/presetEntries';
import type { PresetRecord } from '../presets/presetRecord';
import { FONT_THEMES, failureLines, installSummary, noThemePresets, type FontTheme } from './aiPresetTexts';

export interface RecommendedInstallState {
  // aiRecommendedPresetMessage
  message: string;
  // installingAiRecommendedPresets
  installing: boolean;
  confirmOpen: boolean;
  pickerOpen: boolean;
  pickedThemeId: string;
}

export interface RecommendedInstallFrame {
  setError(text: string): void;
  setNotice(text: string): void;
  setPresetsStepError(text: string): void;
  clearPresetsProgress(): void;
}

export interface RecommendedInstallDeps {
  aiPresets: Pick<AiPresetStore, 'index' | 'set'>;
  // The catalogue's presets of one tag as preset records, drafts left out (the 15 s limit inside).
  fetchThemePresets(tag: string): Promise<PresetRecord[]>;
  installedPath(item: PresetRecord): string;
  installOnePreset(item: PresetRecord, sync: boolean, purpose: DownloadPurpose): Promise<string>;
  refreshOnlineCache(): Promise<unknown>;
  setInstallingKey(key: string): void;
  frame(): RecommendedInstallFrame;
}

export function createRecommendedInstall(deps: RecommendedInstallDeps) {
  const changes = createObservable();
  let state: RecommendedInstallState = { message: '', installing: false, confirmOpen: false, pickerOpen: false, pickedThemeId: FONT_THEMES[0].id };
  let running = false;

  function update(patch: Partial<RecommendedInstallState>): void {
    state = { ...state, ...patch };
    changes.notify();
  }

  function onInstallRecommended(): void {
    update({ message: '' });
    if (deps.aiPresets.index().presets.length > 0) update({ confirmOpen: true });
    else update({ pickerOpen: true });
  }

  async function installTheme(theme: FontTheme): Promise<boolean> {
    if (running) return false;
    running = true;
    const frame = deps.frame();
    frame.setError('');
    frame.setNotice('');
    frame.setPresetsStepError('');
    frame.clearPresetsProgress();
    update({ message: `正在获取“${theme.name}”推荐预设...`, installing: true });
    try {
      const items = await deps.fetchThemePresets(theme.tag);
      if (items.length === 0) throw new Error(noThemePresets(theme));
      let added = 0;
      let skipped = 0;
      const failures: string[] = [];
      const seen = new Set<string>();
      for (const item of items) {
        if (seen.has(item.key)) continue;
        seen.add(item.key);
        const known = aiPresetEntryOf(deps.aiPresets.index(), item.key);
        const knownFolder = known ? known.preset_path || deps.installedPath(item) : '';
        if (knownFolder) {
          await deps.aiPresets.set(addOrUpdateAiPreset(deps.aiPresets.index(), relocateOntoFolder(item, knownFolder), knownFolder, true));
          skipped += 1;
          continue;
        }
        try {
          deps.setInstallingKey(item.key);
          update({ message: `正在下载到 Kanvo “${theme.name}”：${item.name}` });
          let folder = deps.installedPath(item);
          const downloaded = !folder;
          if (!folder) folder = await deps.installOnePreset(item, false, 'ai_recommended');
          await deps.aiPresets.set(addOrUpdateAiPreset(deps.aiPresets.index(), relocateOntoFolder(item, folder), folder, true));
          if (downloaded) added += 1;
        } catch (reason) {
          failures.push(`${item.name}：${messageOf(reason)}`);
        }
      }
      await deps.refreshOnlineCache();
      const summary = installSummary(theme.name, added, skipped, failures.length);
      update({ message: summary, pickerOpen: false });
      frame.setNotice(summary);
      if (failures.length) {
        frame.setPresetsStepError(failureLines(failures));
        frame.setError(failureLines(failures));
      }
      const themeKeys = new Set(items.map((item) => item.key));
      return deps.aiPresets.index().presets.some((entry) => themeKeys.has(entry.preset_id));
    } catch (reason) {
      const text = messageOf(reason);
      update({ message: '' });
      frame.setPresetsStepError(text);
      frame.setError(text);
      return false;
    } finally {
      deps.setInstallingKey('');
      running = false;
      update({ installing: false });
    }
  }

  const pickedTheme = (): FontTheme | undefined => FONT_THEMES.find((theme) => theme.id === state.pickedThemeId);

  return {
    state: (): RecommendedInstallState => state,
    subscribe: changes.subscribe,
    onInstallRecommended,
    installTheme,
    confirmReinstall(): void {
      update({ confirmOpen: false, message: '', pickerOpen: true });
    },
    cancelReinstall(): void {
      update({ confirmOpen: false });
    },
    pickTheme(id: string): void {
      if (!state.installing) update({ pickedThemeId: id });
    },
    closePicker(): void {
      if (!state.installing) update({ pickerOpen: false });
    },
    // "开始安装" in the picker.
    async startPicked(): Promise<boolean> {
      const theme = pickedTheme();
      return theme ? installTheme(theme) : false;
    },
    // The home screen's environment setup: the first theme.
    installDefaultTheme: (): Promise<boolean> => installTheme(FONT_THEMES[0]),
  };
}

export type RecommendedInstall = ReturnType<typeof createRecommendedInstall>;
