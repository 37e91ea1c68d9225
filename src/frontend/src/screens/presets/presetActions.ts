// What the user can do with a preset: install it (into the editor's folder or only into the
// application's cache), open a local one's folder, keep favourites, add it to the
// highlight-subtitle presets, save a local one as a template, and import folders or ZIP files.
// The menu, the preset-folder prompt and the import results live here for the page's life.
import { messageOf } from '../../bridge';
import { createObservable } from '../../service/observable';
import { TIMED_LIMIT_MS } from '../../service/request';
import type { DownloadPurpose, ServiceApi } from '../../service/endpoints';
import { favoriteKeys, type FavoriteIndex } from './favorites';
import type { AiPresetStore } from './aiPresetStore';
import {
  acceptanceError,
  addFavorite,
  addOrUpdateAiPreset,
  aiPresetEntryOf,
  cleanImportPaths,
  mergeFavorite,
  moveFavoritePaths,
  normalizeImportResults,
  presetMenuPosition,
  relocateOntoFolder,
  removeFavorite,
  type ImportResult,
} from './presetEntries';
import { findInstalledPresetPath, isObject, type PresetRecord, type ScanResult } from './presetRecord';

export const NOT_IN_EDITOR = '已下载到 Kanvo 中，仅供 AI 剪辑使用，不会出现在剪映个人预设里。';
export const INSTALLED_IN_EDITOR = '安装完成，点击左侧「重启/打开剪映」才能在剪映中看到。';
export const NO_IMPORT_PATHS = '没有读取到导入路径，可以直接粘贴或重新拖入 zip / 文件夹。';

export type TemplateSaveKind = 'hot' | 'video';

export interface PresetMenuState {
  record: PresetRecord;
  left: number;
  top: number;
}

export interface PresetActionState {
  menu: PresetMenuState | null;
  folderPrompt: PresetRecord | null;
  addingHighlight: boolean;
  // "hot:" or "video:" and the item's key while a save as template runs.
  savingKey: string;
  importing: boolean;
  importResults: ImportResult[];
}

// The library operations the actions use; the preset library offers them.
export interface PresetLibraryPart {
  state(): { favorites: FavoriteIndex; installPaths: Record<string, string>; localScan: ScanResult };
  setFavorites(index: FavoriteIndex): void;
  setInstallPaths(paths: Record<string, string>): void;
  fullScan(): Promise<void>;
  refreshOnlineCache(): Promise<unknown>;
  rescanLocal(clearNotice?: boolean): Promise<void>;
}

export interface PresetActionFrame {
  setError(text: string): void;
  setNotice(text: string): void;
  setToast(text: string): void;
  presetDir(): string;
  // "去设置": the settings screen with its preset-folder dialog.
  openPresetDirSettings(): void;
  savedAsTemplate(kind: TemplateSaveKind, record: unknown): void;
  copy(text: string): Promise<unknown>;
  windowSize(): { width: number; height: number };
}

export interface PresetGate {
  beginGate(text: string, toast: (text: string) => void): boolean;
  endGate(): void;
  setInstallingKey(key: string): void;
}

export interface PresetActionDeps {
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>;
  service: Pick<ServiceApi, 'requestTemplateDownload'>;
  library: PresetLibraryPart;
  aiPresets: AiPresetStore;
  gate: PresetGate;
  frame: () => PresetActionFrame;
  now(): number;
}

const text = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');
const nonEmpty = (value: unknown): string | null => text(value) || null;

export function createPresetActions(deps: PresetActionDeps) {
  const changes = createObservable();
  let state: PresetActionState = { menu: null, folderPrompt: null, addingHighlight: false, savingKey: '', importing: false, importResults: [] };
  const frame = () => deps.frame();
  const configuredDir = () => frame().presetDir().trim();
  // The editor's folder counts as set only when it is filled in and the last scan found it.
  const editorFolderSet = () => configuredDir() !== '' && deps.library.state().localScan.exists;
  const installedPath = (item: PresetRecord) =>
    findInstalledPresetPath(item, deps.library.state().installPaths, deps.library.state().localScan.presets);
  const isFavorite = (item: PresetRecord) => favoriteKeys(deps.library.state().favorites).has(item.key);

  function update(patch: Partial<PresetActionState>): void {
    state = { ...state, ...patch };
    changes.notify();
  }

  function clearLines(): void {
    frame().setError('');
    frame().setNotice('');
  }

  function closeMenu(): void {
    if (state.menu) update({ menu: null });
  }

  // Downloads or copies one preset and answers its folder ("" for a local item without one).
  async function installOnePreset(item: PresetRecord, syncToJianying = true, purpose: DownloadPurpose = 'normal'): Promise<string> {
    if (item.source === 'local') return item.folderPath;
    const folderName = item.folderName || item.name;
    if (item.source === 'builtin') {
      if (!item.folderName) throw new Error('未找到内置预设目录。');
      const answer = await deps.invoke<Record<string, unknown>>('install_builtin_preset', { folderName: item.folderName, customDir: configuredDir() || null });
      return text(answer?.target_path);
    }
    const ticket = await deps.service.requestTemplateDownload({ type: 'preset', slug: folderName, purpose }, { timeoutMs: TIMED_LIMIT_MS });
    const answer = await deps.invoke<Record<string, unknown>>('install_online_preset', {
      // Anything but a text counts as no address; the backend refuses it with its own text.
      downloadUrl: typeof ticket?.download_url === 'string' ? ticket.download_url : '',
      sha256: nonEmpty(ticket?.sha256) ?? nonEmpty(item.sha256),
      folderName,
      customDir: syncToJianying ? configuredDir() || null : null,
      syncToJianying,
      installKind: purpose === 'ai_recommended' ? 'ai_preset' : 'preset',
    });
    const folder = text(answer?.cache_path) || text(answer?.target_path);
    if (folder) {
      const paths = { ...deps.library.state().installPaths, [item.key]: folder };
      if (item.folderName) paths[item.folderName] = folder;
      deps.library.setInstallPaths(paths);
    }
    return folder;
  }

  async function installFromCard(item: PresetRecord, syncToJianying = true): Promise<void> {
    if (item.source === 'online' && syncToJianying && !editorFolderSet()) {
      update({ folderPrompt: item });
      return;
    }
    const gateText = syncToJianying ? `正在下载并安装：${item.name}` : `正在下载到 Kanvo ：${item.name}`;
    if (!deps.gate.beginGate(gateText, frame().setToast)) return;
    clearLines();
    deps.gate.setInstallingKey(item.key);
    try {
      const folder = await installOnePreset(item, syncToJianying);
      if (folder) deps.library.setFavorites(moveFavoritePaths(deps.library.state().favorites, item, folder));
      if (syncToJianying) {
        await deps.library.fullScan();
        frame().setNotice(INSTALLED_IN_EDITOR);
      } else {
        await deps.library.refreshOnlineCache();
        frame().setNotice(NOT_IN_EDITOR);
      }
    } catch (reason) {
      frame().setError(messageOf(reason));
    } finally {
      deps.gate.setInstallingKey('');
      deps.gate.endGate();
    }
  }

  async function openFolder(item: PresetRecord): Promise<void> {
    if (!item.folderPath) {
      frame().setError('未找到预设目录。');
      return;
    }
    try {
      await deps.invoke('open_local_folder', { path: item.folderPath });
    } catch (reason) {
      frame().setError(messageOf(reason));
    }
  }

  async function addFavoriteWithDownload(item: PresetRecord): Promise<void> {
    clearLines();
    closeMenu();
    const needsDownload = item.source !== 'local' && !installedPath(item);
    const sync = item.source === 'online' ? editorFolderSet() : true;
    if (needsDownload && !deps.gate.beginGate(sync ? `正在下载并安装：${item.name}` : `正在下载到 Kanvo ：${item.name}`, frame().setToast)) return;
    deps.gate.setInstallingKey(item.key);
    try {
      let folder = installedPath(item);
      if (item.source !== 'local' && !folder) {
        folder = await installOnePreset(item, sync);
        if (sync) await deps.library.fullScan();
        else await deps.library.refreshOnlineCache();
      }
      deps.library.setFavorites(mergeFavorite(deps.library.state().favorites, item, folder, deps.now()));
      frame().setNotice('已添加到收藏。');
    } catch (reason) {
      frame().setError(messageOf(reason));
    } finally {
      deps.gate.setInstallingKey('');
      if (needsDownload) deps.gate.endGate();
    }
  }

  function toggleFavorite(item: PresetRecord): Promise<void> {
    const favorites = deps.library.state().favorites;
    if (!isFavorite(item) && item.source === 'online' && !installedPath(item)) return addFavoriteWithDownload(item);
    if (isFavorite(item)) deps.library.setFavorites(removeFavorite(favorites, item.key, deps.now()));
    else deps.library.setFavorites(addFavorite(favorites, item, installedPath(item) || item.folderPath || '', deps.now()));
    return Promise.resolve();
  }

  function menuToggleFavorite(item: PresetRecord): Promise<void> {
    if (!isFavorite(item)) return addFavoriteWithDownload(item);
    deps.library.setFavorites(removeFavorite(deps.library.state().favorites, item.key, deps.now()));
    closeMenu();
    frame().setNotice('已取消收藏。');
    return Promise.resolve();
  }

  async function addAsHighlightPreset(item: PresetRecord): Promise<void> {
    if (state.addingHighlight) return;
    update({ addingHighlight: true });
    clearLines();
    const known = aiPresetEntryOf(deps.aiPresets.index(), item.key)?.preset_path ?? '';
    const needsDownload = item.source === 'online' && !known && !installedPath(item);
    let gated = false;
    let marked = false;
    try {
      if (needsDownload) {
        if (!deps.gate.beginGate(`正在下载到 AI 剪辑：${item.name}`, frame().setToast)) return;
        gated = true;
      }
      deps.gate.setInstallingKey(item.key);
      marked = true;
      let folder = known || installedPath(item);
      if (item.source === 'online' && !folder) {
        folder = await installOnePreset(item, false, 'ai_recommended');
        await deps.library.refreshOnlineCache();
      } else {
        folder = folder || item.folderPath;
      }
      if (!folder) throw new Error('未找到可用于 AI 剪辑的预设目录。');
      let working: PresetRecord = item;
      if (item.source !== 'builtin') {
        const copied = await deps.invoke<Record<string, unknown>>('cache_local_preset_as_ai_preset', { presetDir: folder, presetName: item.name });
        folder = text(copied?.preset_path) || folder;
        // A null cover or preview of the copy counts as absent.
        working = { ...working, coverPath: text(copied?.cover_path) || working.coverPath, previewPath: text(copied?.preview_path) || working.previewPath };
      }
      const analysis = await deps.invoke<unknown>('analyze_ai_preset_from_dir', { presetDir: folder, presetName: item.folderName || item.name });
      working = relocateOntoFolder({ ...working, analysis: isObject(analysis) ? analysis : {} }, folder);
      const rejected = acceptanceError({ ...working, folderPath: folder });
      if (rejected) {
        frame().setNotice(rejected);
        return;
      }
      await deps.aiPresets.set(addOrUpdateAiPreset(deps.aiPresets.index(), { ...working, aiEditingReady: true }, folder, true));
      frame().setNotice('已添加为重点字幕预设。');
    } catch (reason) {
      frame().setError(messageOf(reason));
    } finally {
      update({ addingHighlight: false });
      if (marked) deps.gate.setInstallingKey('');
      closeMenu();
      if (gated) deps.gate.endGate();
    }
  }

  async function saveAsTemplate(item: PresetRecord, kind: TemplateSaveKind): Promise<void> {
    if (state.savingKey || item.source !== 'local' || !item.folderPath) return;
    update({ savingKey: `${kind}:${item.key}` });
    try {
      const command = kind === 'hot' ? 'save_local_preset_as_hot_template' : 'save_local_preset_as_video_template';
      const record = await deps.invoke<unknown>(command, { presetDir: item.folderPath, templateName: item.name });
      frame().savedAsTemplate(kind, record);
    } catch (reason) {
      frame().setError(messageOf(reason));
    } finally {
      update({ savingKey: '', menu: null });
    }
  }

  async function importPresetPaths(paths: readonly unknown[]): Promise<void> {
    const cleaned = cleanImportPaths(paths);
    if (!cleaned.length) {
      frame().setError(NO_IMPORT_PATHS);
      return;
    }
    update({ importing: true });
    clearLines();
    try {
      const answer = await deps.invoke<unknown>('install_imported_presets', { paths: cleaned, customDir: configuredDir() || null });
      const results = normalizeImportResults(answer);
      update({ importResults: results });
      const ok = results.filter((row) => row.ok).length;
      if (ok) {
        await deps.library.rescanLocal(true);
        frame().setNotice(`已导入 ${ok} 个预设。`);
      } else {
        frame().setError(results[0]?.message || '没有导入成功的预设。');
      }
    } catch (reason) {
      frame().setError(messageOf(reason));
    } finally {
      update({ importing: false });
    }
  }

  return {
    state: (): PresetActionState => state,
    subscribe: changes.subscribe,

    // The card's action button.
    handlePresetAction(item: PresetRecord): Promise<void> {
      return item.source === 'local' ? openFolder(item) : installFromCard(item, true);
    },
    installFromCard,
    installOnePreset,
    toggleFavorite,
    addFavoriteWithDownload,
    menuToggleFavorite,
    addAsHighlightPreset,
    saveAsTemplate,
    importPresetPaths,

    openPresetContextMenu(item: PresetRecord, pointer: { x: number; y: number }): void {
      update({ menu: { record: item, ...presetMenuPosition(pointer, frame().windowSize(), item.source === 'local') } });
    },
    closeMenu,
    async copyName(item: PresetRecord): Promise<void> {
      if (!item.name.trim()) return;
      closeMenu();
      await frame().copy(item.name);
    },

    // The preset-folder prompt's buttons; a click outside only closes it.
    closeFolderPrompt(): void {
      update({ folderPrompt: null });
    },
    goToSettings(): void {
      update({ folderPrompt: null });
      frame().openPresetDirSettings();
    },
    installForAiOnly(): Promise<void> {
      const item = state.folderPrompt;
      update({ folderPrompt: null });
      return item ? installFromCard(item, false) : Promise.resolve();
    },
  };
}

export type PresetActions = ReturnType<typeof createPresetActions>;
