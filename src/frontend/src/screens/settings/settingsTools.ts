// The settings dialogs' state and operations, kept for the page's life so a dialog left open shows
// again, as it was, when the user comes back to the screen. Every command failure goes to the error
// line with the command's own text and leaves what was typed or ticked as it was.
import { messageOf } from '../../bridge';
import { createObservable } from '../../service/observable';
import { folderOfPath, templateDrop } from './droppedPaths';
import {
  anyTicked,
  defaultCleanupOptions,
  emptyResetOptions,
  templateTestInput,
  templateTestRefusal,
  type CleanupKey,
  type CleanupOptions,
  type ResetKey,
  type ResetOptions,
  type TemplateTestFields,
  type TemplateType,
} from './settingsRules';

export type SettingsDialog = 'presetDir' | 'aiEditing' | 'cache' | 'resetData' | 'importPresets' | 'templateTest';

export interface SettingsToolsState {
  appDataDir: string;
  cleanupOptions: CleanupOptions;
  resetOptions: ResetOptions;
  clearing: boolean;
  resetting: boolean;
  clearConfirmOpen: boolean;
  resetConfirmOpen: boolean;
  rescanning: boolean;
  testType: TemplateType;
  templatePath: string;
  materialDir: string;
  mp4File: string;
  srtFile: string;
  packFolder: string;
  packResult: unknown;
  testResult: unknown;
  // The type the shown result was made for (its grid differs by type).
  testResultType: TemplateType;
  packing: boolean;
  testing: boolean;
}

export type TestField = 'templatePath' | 'materialDir' | 'mp4File' | 'srtFile';

// What the tools need from the root and the other layers.
export interface SettingsToolsFrame {
  setError(text: string): void;
  setNotice(text: string): void;
  setDialog(dialog: SettingsDialog | null): void;
  draftOutputText(): string;
  setDraftOutputText(text: string): void;
  presetDirText(): string;
  setPresetDirText(text: string): void;
}

export interface ScannedFolder {
  exists: boolean;
  presetDir: string;
}

export interface SettingsToolsDeps {
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  frame(): SettingsToolsFrame;
  saveSetting(key: 'molan.draftOutputDir' | 'molan.customPresetDir', text: string): Promise<void>;
  // Scans the preset folder (null: the editor's own) and keeps the answer as the last scan.
  scanPresetFolder(dir: string | null): Promise<ScannedFolder>;
  lastScanDir(): string;
  saveAgentContext(): void;
  refreshRuntimeStatus(): Promise<void>;
  refreshSucaiStatus(): Promise<void>;
}

export const SETTINGS_TEXTS = {
  draftSaved: '剪映草稿目录已保存。',
  draftCleared: '已清空剪映草稿目录。',
  draftSaveFailed: '剪映草稿目录保存失败。',
  draftMissing: '请先填写剪映草稿目录。',
  presetSaveFailed: '剪映预设目录保存失败。',
  presetCleared: '已清空手动目录，已重新检测。',
  presetNotDetected: '未检测到剪映组合预设目录，请选择包含 Combination\\Presets 的剪映预设根目录，或直接选择 Combination\\Presets。',
  presetLocated: '已自动定位到剪映组合预设目录，并重新扫描。',
  presetSaved: '剪映预设目录已保存，已重新扫描。',
  presetMissing: '未找到剪映组合预设目录。',
  packFolderMissing: '请先拖入或填写模板文件夹目录。',
  packDone: '模板 zip 已生成。',
  testDone: '测试草稿已生成，请打开剪映查看实际效果。',
} as const;

const failureText = (reason: unknown, fallback: string) => messageOf(reason) || fallback;

export function createSettingsTools(deps: SettingsToolsDeps) {
  const changes = createObservable();
  let state: SettingsToolsState = {
    appDataDir: '',
    cleanupOptions: defaultCleanupOptions(),
    resetOptions: emptyResetOptions(),
    clearing: false,
    resetting: false,
    clearConfirmOpen: false,
    resetConfirmOpen: false,
    rescanning: false,
    testType: 'hot_template',
    templatePath: '',
    materialDir: '',
    mp4File: '',
    srtFile: '',
    packFolder: '',
    packResult: null,
    testResult: null,
    testResultType: 'hot_template',
    packing: false,
    testing: false,
  };
  const frame = () => deps.frame();

  function update(patch: Partial<SettingsToolsState>): void {
    state = { ...state, ...patch };
    changes.notify();
  }

  function clearLines(): void {
    frame().setError('');
    frame().setNotice('');
  }

  async function openFolder(path: string): Promise<void> {
    try {
      await deps.invoke('open_local_folder', { path });
    } catch (reason) {
      frame().setError(messageOf(reason));
    }
  }

  async function readAppDataDir(): Promise<string> {
    const answer = await deps.invoke<unknown>('get_cache_dir');
    const dir = typeof answer === 'string' ? answer : '';
    update({ appDataDir: dir });
    return dir;
  }

  async function saveDraftDir(): Promise<void> {
    const text = frame().draftOutputText().trim();
    try {
      await deps.saveSetting('molan.draftOutputDir', text);
    } catch (reason) {
      frame().setError(failureText(reason, SETTINGS_TEXTS.draftSaveFailed));
      return;
    }
    frame().setDraftOutputText(text);
    frame().setNotice(text ? SETTINGS_TEXTS.draftSaved : SETTINGS_TEXTS.draftCleared);
  }

  async function openDraftDir(): Promise<void> {
    const text = frame().draftOutputText().trim();
    if (!text) {
      frame().setError(SETTINGS_TEXTS.draftMissing);
      return;
    }
    await openFolder(text);
  }

  async function savePresetDir(): Promise<void> {
    const typed = frame().presetDirText().trim();
    if (!typed) {
      try {
        await deps.saveSetting('molan.customPresetDir', '');
      } catch (reason) {
        frame().setError(failureText(reason, SETTINGS_TEXTS.presetSaveFailed));
        return;
      }
      frame().setPresetDirText('');
      frame().setNotice(SETTINGS_TEXTS.presetCleared);
      try {
        await deps.scanPresetFolder(null);
      } catch (reason) {
        frame().setError(messageOf(reason));
      }
      return;
    }
    update({ rescanning: true });
    try {
      const scan = await deps.scanPresetFolder(typed);
      const detected = scan.presetDir.trim();
      if (!scan.exists || !detected) {
        frame().setError(SETTINGS_TEXTS.presetNotDetected);
        return;
      }
      await deps.saveSetting('molan.customPresetDir', detected);
      frame().setPresetDirText(detected);
      frame().setNotice(detected !== typed ? SETTINGS_TEXTS.presetLocated : SETTINGS_TEXTS.presetSaved);
    } catch (reason) {
      frame().setError(messageOf(reason));
    } finally {
      update({ rescanning: false });
    }
  }

  async function openPresetDir(): Promise<void> {
    const dir = deps.lastScanDir().trim() || frame().presetDirText().trim();
    if (!dir) {
      frame().setError(SETTINGS_TEXTS.presetMissing);
      return;
    }
    await openFolder(dir);
  }

  async function openAppDataDir(): Promise<void> {
    try {
      const dir = state.appDataDir || (await readAppDataDir());
      await deps.invoke('open_local_folder', { path: dir });
    } catch (reason) {
      frame().setError(messageOf(reason));
    }
  }

  async function confirmClear(): Promise<void> {
    const options = state.cleanupOptions;
    if (state.clearing || !anyTicked(options)) return;
    clearLines();
    update({ clearing: true });
    try {
      const answer = await deps.invoke<unknown>('clear_cache', { options: { ...options } });
      if (options.agent_context) deps.saveAgentContext();
      frame().setNotice(typeof answer === 'string' ? answer : '');
      await readAppDataDir();
      update({ clearConfirmOpen: false });
    } catch (reason) {
      frame().setError(messageOf(reason));
    } finally {
      update({ clearing: false });
    }
  }

  async function confirmReset(): Promise<void> {
    const options = state.resetOptions;
    if (state.resetting || !anyTicked(options)) return;
    clearLines();
    update({ resetting: true });
    try {
      const answer = await deps.invoke<unknown>('reset_local_data', { options: { ...options } });
      frame().setNotice(typeof answer === 'string' ? answer : '');
      await readAppDataDir();
      update({ resetConfirmOpen: false, resetOptions: emptyResetOptions() });
      frame().setDialog(null);
      await Promise.all([deps.refreshRuntimeStatus(), deps.refreshSucaiStatus()]);
    } catch (reason) {
      frame().setError(messageOf(reason));
    } finally {
      update({ resetting: false });
    }
  }

  async function pack(): Promise<void> {
    const folder = state.packFolder.trim();
    if (!folder) {
      frame().setError(SETTINGS_TEXTS.packFolderMissing);
      return;
    }
    update({ packing: true, packResult: null });
    clearLines();
    try {
      const answer = await deps.invoke<Record<string, unknown> | null>('pack_template_folder', { input: { presetDir: folder } });
      update({ packResult: answer });
      const zip = typeof answer?.zip_path === 'string' ? answer.zip_path : '';
      if (zip) update({ templatePath: zip });
      const message = typeof answer?.message === 'string' ? answer.message : '';
      frame().setNotice(message || SETTINGS_TEXTS.packDone);
    } catch (reason) {
      frame().setError(messageOf(reason));
    } finally {
      update({ packing: false });
    }
  }

  async function runTest(): Promise<void> {
    const fields: TemplateTestFields = {
      templateType: state.testType,
      templatePath: state.templatePath,
      materialDir: state.materialDir,
      mp4File: state.mp4File,
      srtFile: state.srtFile,
      draftOutputText: frame().draftOutputText(),
    };
    const refusal = templateTestRefusal(fields);
    if (refusal) {
      frame().setError(refusal);
      return;
    }
    update({ testing: true, testResult: null });
    clearLines();
    try {
      const answer = await deps.invoke<unknown>('test_template_zip', { input: templateTestInput(fields) });
      update({ testResult: answer, testResultType: fields.templateType });
      frame().setNotice(SETTINGS_TEXTS.testDone);
    } catch (reason) {
      frame().setError(messageOf(reason));
    } finally {
      update({ testing: false });
    }
  }

  return {
    state: (): SettingsToolsState => state,
    subscribe: changes.subscribe,

    // The "更多工具" cards' buttons.
    openCache(): void {
      update({ cleanupOptions: defaultCleanupOptions() });
      frame().setDialog('cache');
    },
    openReset(): void {
      update({ resetOptions: emptyResetOptions() });
      frame().setDialog('resetData');
    },
    openTemplateTest(): void {
      update({ testResult: null });
      frame().setDialog('templateTest');
    },

    saveDraftDir,
    openDraftDir,
    savePresetDir,
    openPresetDir,
    openAppDataDir,

    toggleCleanup(key: CleanupKey): void {
      update({ cleanupOptions: { ...state.cleanupOptions, [key]: !state.cleanupOptions[key] } });
    },
    toggleReset(key: ResetKey): void {
      update({ resetOptions: { ...state.resetOptions, [key]: !state.resetOptions[key] } });
    },
    requestClear(): void {
      if (!state.clearing && anyTicked(state.cleanupOptions)) update({ clearConfirmOpen: true });
    },
    cancelClear(): void {
      if (!state.clearing) update({ clearConfirmOpen: false });
    },
    confirmClear,
    requestReset(): void {
      if (!state.resetting && anyTicked(state.resetOptions)) update({ resetConfirmOpen: true });
    },
    cancelReset(): void {
      if (!state.resetting) update({ resetConfirmOpen: false });
    },
    confirmReset,

    setTestType(type: TemplateType): void {
      update({ testType: type });
    },
    setTestField(field: TestField, text: string): void {
      update({ [field]: text });
    },
    setPackFolder(text: string): void {
      update({ packFolder: text, packResult: null });
    },
    deliverTemplateDrop(paths: readonly string[]): void {
      const drop = templateDrop(paths);
      if (!drop) return;
      update({
        templatePath: drop.templatePath,
        ...(drop.packFolder !== null ? { packFolder: drop.packFolder } : {}),
        packResult: null,
        testResult: null,
      });
    },
    pack,
    runTest,

    // The result buttons: a blank path does nothing.
    async openResultFolder(path: string, reportFile = false): Promise<void> {
      const target = reportFile ? folderOfPath(path) : path.trim();
      if (!target) return;
      await openFolder(target);
    },
  };
}

export type SettingsTools = ReturnType<typeof createSettingsTools>;
