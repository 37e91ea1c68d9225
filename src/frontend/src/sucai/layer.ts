// The material state layer: made once by the root and kept for the page's life, while the
// material screen comes and goes. It holds the material database snapshot, the storage and FFmpeg
// runtime states, the selections and the matching policy, and runs every operation on them.
// Asynchronous operations may overlap; each stores what its own reply carries, so the last reply
// to arrive wins. Operations never reject (deleteSucaiMaterial with throwOnError aside): failures
// become the material notice.
import { invoke as bridgeInvoke, messageOf } from '../bridge';
import { KEYS, readText, storage } from '../app/storage';
import type { RuntimeDescriptor, ServiceApi } from '../service/endpoints';
import type { RuntimePlatformQuery } from '../service/platform';
import { TIMED_LIMIT_MS } from '../service/request';
import { sucaiContext, sucaiLibraryLine, type SucaiContext, type SucaiSelectionState } from './context';
import { parseMatchingPolicy, type MatchingPolicy } from './policy';
import { createSucaiSearch, type SucaiSearchReply, type SucaiSearchRequest } from './search';
import {
  countOf,
  findCollection,
  findLibrary,
  idOf,
  isRecord,
  textOf,
  type SucaiLibrary,
  type SucaiSnapshot,
  type SucaiStorageStatus,
} from './snapshot';

export interface FfmpegRuntimeStatus {
  installed?: boolean;
  validation_error?: string | null;
  runtime_dir?: string;
  runtime_dir_exists?: boolean;
  ffmpeg_path?: string | null;
  ffprobe_path?: string | null;
  manifest_path?: string;
  manifest?: unknown;
  warnings?: string[];
  [field: string]: unknown;
}

export interface SucaiLayerState {
  ffmpegRuntimeStatus: FfmpegRuntimeStatus | null;
  remoteFfmpegRuntime: RuntimeDescriptor | null;
  installingFfmpegRuntime: boolean;
  sucaiDbStatus: SucaiSnapshot | null;
  sucaiStorageStatus: SucaiStorageStatus | null;
  updatingSucaiStorage: boolean;
  selectedSucaiLibraryId: string;
  selectedSucaiCollectionId: string;
  defaultSucaiLibraryId: string;
  sucaiMatchingPolicy: MatchingPolicy;
  sucaiMessage: string;
  sucaiEmbeddingBusy: boolean;
}

// What the root hands the layer.
export interface SucaiLayerDeps {
  service: Pick<ServiceApi, 'fetchFfmpegRuntimeDescriptor' | 'requestMaterialEmbeddings' | 'requestSearchEmbedding'>;
  platform: Pick<RuntimePlatformQuery, 'get'>;
  token(): string;
  // The login-status check of the account (a failed vector request may mean an expired login).
  refreshLoginStatus(): unknown;
  refreshAgentApiStatus(): unknown;
  showSuccess(text: string): void;
  // A non-empty text is the FFmpeg step's error; an empty one clears it.
  onFfmpegInstallError(text: string): void;
  navigate(screen: 'account'): void;
  invoke?: (name: string, args?: Record<string, unknown>) => Promise<unknown>;
}

export interface StorageChangeResult {
  ok: boolean;
  error?: string;
}

export interface SucaiLayer {
  getState(): SucaiLayerState;
  subscribe(listener: () => void): () => void;
  setSucaiMessage(text: string): void;
  refreshSucaiStatus(): Promise<void>;
  installFfmpegRuntime(): Promise<boolean>;
  openSucaiStorageDir(): Promise<void>;
  updateSucaiStorageDir(newBaseDir: string): Promise<StorageChangeResult>;
  createSucaiLibrary(name: string): Promise<string>;
  deleteSucaiLibrary(library: Pick<SucaiLibrary, 'id' | 'name'> | null | undefined): Promise<boolean>;
  clearSucaiPendingSources(library: Pick<SucaiLibrary, 'id'> | null | undefined): Promise<{ clearedCount: number } | null>;
  importSucaiMaterials(
    library: Pick<SucaiLibrary, 'id'> | null | undefined,
    sourcePaths: string[],
  ): Promise<{ importedCount: number; skippedCount: number } | null>;
  updateSucaiMaterial(materialId: string, summary: string, keywords: string[], qualityScore: number | null): Promise<boolean>;
  resetSucaiMaterialAnalysis(materialId: string): Promise<boolean>;
  deleteSucaiMaterial(material: { id?: unknown; file_name?: unknown } | null | undefined, options?: { throwOnError?: boolean }): Promise<boolean>;
  batchCreateSucaiEmbeddings(library: Pick<SucaiLibrary, 'id'>): Promise<void>;
  // Rejects with a text; a failed query vector only changes the reply's message.
  searchSucaiMaterials(request: SucaiSearchRequest): Promise<SucaiSearchReply>;
  selectSucaiLibrary(id: string): void;
  setDefaultSucaiLibrary(id: string): void;
  selectSucaiCollection(id: string): void;
  updateSucaiMatchingPolicy(policy: MatchingPolicy): void;
  sucaiPromptContext(): SucaiContext | null;
  sucaiPromptLibraryLine(): string;
}

export const FFMPEG_NOT_ENABLED = '后台还没有启用 FFmpeg 运行组件下载。';
export const FFMPEG_CHECK_FAILED = 'FFmpeg 安装后未通过可用性检查，请重试。';
export const EMBEDDING_LOGIN_NEEDED = '请先登录后再生成素材向量。';
export const EMBEDDING_BATCH_LIMIT = 100;

function writeId(key: { write(value: string): unknown; remove(): void }, id: string): void {
  if (id) key.write(id);
  else key.remove();
}

export function selectionOf(state: SucaiLayerState): SucaiSelectionState {
  return {
    snapshot: state.sucaiDbStatus,
    selectedLibraryId: state.selectedSucaiLibraryId,
    selectedCollectionId: state.selectedSucaiCollectionId,
    defaultLibraryId: state.defaultSucaiLibraryId,
    policy: state.sucaiMatchingPolicy,
  };
}

// The save list of a vector answer: each vector with the source hash of the item it was asked
// for; a vector without a hash or without an array is dropped.
export function embeddingSaveList(
  answer: unknown,
  listed: readonly { id: string; source_hash: string }[],
): { id: string; source_hash: string; embedding: unknown[] }[] {
  const hashes = new Map(listed.map((item) => [item.id, item.source_hash]));
  const vectors = isRecord(answer) && Array.isArray(answer.embeddings) ? answer.embeddings : [];
  const out: { id: string; source_hash: string; embedding: unknown[] }[] = [];
  for (const entry of vectors) {
    if (!isRecord(entry)) continue;
    const id = idOf(entry);
    const sourceHash = hashes.get(id) ?? '';
    if (sourceHash && Array.isArray(entry.embedding)) out.push({ id, source_hash: sourceHash, embedding: entry.embedding });
  }
  return out;
}

function listedItems(reply: unknown): { id: string; text: string; source_hash: string }[] {
  const items = isRecord(reply) && Array.isArray(reply.items) ? reply.items : [];
  return items.filter(isRecord).map((item) => ({ id: idOf(item), text: textOf(item.text), source_hash: textOf(item.source_hash) }));
}

export function storageChangeNotice(reply: Record<string, unknown>): string {
  const warnings = Array.isArray(reply.warnings) ? reply.warnings : [];
  if (warnings.length > 0) return `素材库保存目录已更新，有 ${warnings.length} 条提醒，可检查原目录。`;
  if (typeof reply.moved === 'number' && reply.moved > 0) return '素材库保存目录已更新，已有素材已复制到新目录。';
  return '素材库保存目录已更新。';
}

export function createSucaiLayer(deps: SucaiLayerDeps): SucaiLayer {
  const invoke = deps.invoke ?? bridgeInvoke;
  const listeners = new Set<() => void>();
  let state: SucaiLayerState = {
    ffmpegRuntimeStatus: null,
    remoteFfmpegRuntime: null,
    installingFfmpegRuntime: false,
    sucaiDbStatus: null,
    sucaiStorageStatus: null,
    updatingSucaiStorage: false,
    selectedSucaiLibraryId: storage.sucaiSelectedLibraryId.read(),
    selectedSucaiCollectionId: storage.sucaiSelectedCollectionId.read(),
    defaultSucaiLibraryId: storage.sucaiDefaultLibraryId.read(),
    sucaiMatchingPolicy: parseMatchingPolicy(readText(KEYS.sucaiMatchingPolicy)),
    sucaiMessage: '',
    sucaiEmbeddingBusy: false,
  };

  const set = (patch: Partial<SucaiLayerState>) => {
    state = { ...state, ...patch };
    for (const listener of [...listeners]) listener();
  };
  const setMessage = (text: string) => {
    if (state.sucaiMessage !== text) set({ sucaiMessage: text });
  };
  const background = (run: () => unknown) => {
    try {
      void Promise.resolve(run()).catch((reason) => console.warn(messageOf(reason)));
    } catch (reason) {
      console.warn(messageOf(reason));
    }
  };

  // The descriptor path carries the platform query; without it the request is not made.
  const fetchDescriptor = (timeoutMs?: number) =>
    deps.service.fetchFfmpegRuntimeDescriptor(timeoutMs === undefined ? {} : { timeoutMs }) as Promise<unknown>;
  const descriptorOf = (reply: unknown): RuntimeDescriptor | null => (isRecord(reply) ? (reply as RuntimeDescriptor) : null);

  async function refreshSucaiStatus(): Promise<void> {
    const platform = deps.platform.get();
    // The descriptor is optional: a failure or a time-out of its own short limit reads as null.
    const descriptor = platform.then(() => fetchDescriptor(TIMED_LIMIT_MS)).then(descriptorOf, () => null);
    let replies: [unknown, unknown, unknown, unknown];
    try {
      replies = await Promise.all([
        invoke('get_sucai_db_status'),
        invoke('get_ffmpeg_runtime_status'),
        invoke('get_sucai_storage_status'),
        platform,
      ]);
    } catch (reason) {
      setMessage(messageOf(reason));
      return;
    }
    const remote = await descriptor;
    const [snapshot, ffmpeg, storageStatus] = replies;
    const next = isRecord(snapshot) ? (snapshot as SucaiSnapshot) : null;
    const patch: Partial<SucaiLayerState> = {
      sucaiDbStatus: next,
      ffmpegRuntimeStatus: isRecord(ffmpeg) ? (ffmpeg as FfmpegRuntimeStatus) : null,
      sucaiStorageStatus: isRecord(storageStatus) ? (storageStatus as SucaiStorageStatus) : null,
      remoteFfmpegRuntime: remote,
    };
    // Records deleted elsewhere lose their selections and keys.
    if (state.selectedSucaiLibraryId && !findLibrary(next, state.selectedSucaiLibraryId)) {
      patch.selectedSucaiLibraryId = '';
      storage.sucaiSelectedLibraryId.remove();
    }
    if (state.defaultSucaiLibraryId && !findLibrary(next, state.defaultSucaiLibraryId)) {
      patch.defaultSucaiLibraryId = '';
      storage.sucaiDefaultLibraryId.remove();
    }
    if (state.selectedSucaiCollectionId && !findCollection(next, state.selectedSucaiCollectionId)) {
      patch.selectedSucaiCollectionId = '';
      storage.sucaiSelectedCollectionId.remove();
    }
    set(patch);
  }

  async function runInstall(): Promise<boolean> {
    set({ installingFfmpegRuntime: true });
    setMessage('');
    deps.onFfmpegInstallError('');
    try {
      const descriptor = descriptorOf(await fetchDescriptor());
      set({ remoteFfmpegRuntime: descriptor });
      const url = typeof descriptor?.download_url === 'string' ? descriptor.download_url.trim() : '';
      if (descriptor?.enabled !== true || !url) throw FFMPEG_NOT_ENABLED;
      const digest = typeof descriptor.sha256 === 'string' && descriptor.sha256 !== '' ? descriptor.sha256 : null;
      const result = await invoke('install_ffmpeg_runtime', { downloadUrl: url, sha256: digest });
      const status = isRecord(result) ? (result as FfmpegRuntimeStatus) : {};
      if (status.installed !== true) throw textOf(status.validation_error) || FFMPEG_CHECK_FAILED;
      set({ ffmpegRuntimeStatus: status });
      deps.showSuccess('FFmpeg 视频处理组件安装完成。');
      background(deps.refreshAgentApiStatus);
      return true;
    } catch (reason) {
      const text = messageOf(reason);
      setMessage(text);
      deps.onFfmpegInstallError(text);
      await refreshSucaiStatus();
      return false;
    } finally {
      set({ installingFfmpegRuntime: false });
    }
  }

  // One installation at a time: a call made while one runs shares its result.
  let install: Promise<boolean> | null = null;
  function installFfmpegRuntime(): Promise<boolean> {
    if (!install) {
      install = runInstall().finally(() => {
        install = null;
      });
    }
    return install;
  }

  // The common road of the library and material commands: the reply's `status` becomes the
  // snapshot (a reply without one refreshes instead), then `done` gives the notice and the result.
  async function mutate<T>(
    command: string,
    args: Record<string, unknown>,
    done: (reply: Record<string, unknown>) => T,
    failure: T,
    throwOnError = false,
  ): Promise<T> {
    setMessage('');
    let reply: Record<string, unknown>;
    try {
      const answer = await invoke(command, args);
      reply = isRecord(answer) ? answer : {};
    } catch (reason) {
      const text = messageOf(reason);
      setMessage(text);
      if (throwOnError) throw text;
      return failure;
    }
    if (isRecord(reply.status)) set({ sucaiDbStatus: reply.status as SucaiSnapshot });
    else await refreshSucaiStatus();
    return done(reply);
  }

  function guard(id: string, text: string): boolean {
    if (id) return true;
    setMessage(text);
    return false;
  }

  const layer: SucaiLayer = {
    getState: () => state,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    setSucaiMessage: setMessage,
    refreshSucaiStatus,
    installFfmpegRuntime,

    async openSucaiStorageDir() {
      const dir = textOf(state.sucaiStorageStatus?.library_base_dir);
      if (!dir) {
        setMessage('还没有检测到素材库保存目录。');
        return;
      }
      try {
        await invoke('open_local_folder', { path: dir });
      } catch (reason) {
        setMessage(messageOf(reason));
      }
    },

    async updateSucaiStorageDir(newBaseDir) {
      const folder = newBaseDir.trim();
      if (!folder) {
        const error = '请先填写素材库保存目录。';
        setMessage(error);
        return { ok: false, error };
      }
      set({ updatingSucaiStorage: true });
      setMessage('');
      try {
        const answer = await invoke('update_sucai_storage_dir', { newBaseDir: folder });
        const reply = isRecord(answer) ? answer : {};
        const patch: Partial<SucaiLayerState> = {};
        if (isRecord(reply.storage)) patch.sucaiStorageStatus = reply.storage as SucaiStorageStatus;
        if (isRecord(reply.status)) patch.sucaiDbStatus = reply.status as SucaiSnapshot;
        set(patch);
        background(deps.refreshAgentApiStatus);
        deps.showSuccess(storageChangeNotice(reply));
        return { ok: true };
      } catch (reason) {
        const error = messageOf(reason);
        setMessage(error);
        await refreshSucaiStatus();
        return { ok: false, error };
      } finally {
        set({ updatingSucaiStorage: false });
      }
    },

    createSucaiLibrary(name) {
      return mutate('create_sucai_library', { name }, (reply) => {
        const id = idOf({ id: reply.library_id });
        if (id) {
          set({ selectedSucaiLibraryId: id });
          storage.sucaiSelectedLibraryId.write(id);
        }
        deps.showSuccess('素材库已创建，可以进入详情页添加素材。');
        return id;
      }, '');
    },

    async deleteSucaiLibrary(library) {
      const id = idOf(library);
      if (!guard(id, '没有找到要删除的素材库。')) return false;
      return mutate('delete_sucai_library', { libraryId: id }, () => {
        if (state.selectedSucaiLibraryId === id) {
          set({ selectedSucaiLibraryId: '', selectedSucaiCollectionId: '' });
          storage.sucaiSelectedLibraryId.remove();
          storage.sucaiSelectedCollectionId.remove();
        }
        deps.showSuccess('已删除素材库：' + textOf(library?.name));
        return true;
      }, false);
    },

    async clearSucaiPendingSources(library) {
      const id = idOf(library);
      if (!guard(id, '没有找到要清除的素材库。')) return null;
      return mutate<{ clearedCount: number } | null>('clear_sucai_pending_sources', { libraryId: id }, (reply) => {
        const clearedCount = countOf(reply.cleared_count);
        deps.showSuccess(`已清除 ${clearedCount} 个待整理素材。`);
        return { clearedCount };
      }, null);
    },

    async importSucaiMaterials(library, sourcePaths) {
      const id = idOf(library);
      if (!guard(id, '没有找到要导入的素材库。')) return null;
      return mutate<{ importedCount: number; skippedCount: number } | null>(
        'import_sucai_materials',
        { libraryId: id, sourcePaths: [...sourcePaths] },
        (reply) => {
          const importedCount = countOf(reply.imported_count ?? reply.copied_count);
          const skippedCount = countOf(reply.skipped_count);
          deps.showSuccess(`已添加 ${importedCount} 个待整理素材，跳过 ${skippedCount} 个重复或无效素材。`);
          return { importedCount, skippedCount };
        },
        null,
      );
    },

    updateSucaiMaterial(materialId, summary, keywords, qualityScore) {
      return mutate('update_sucai_material', { materialId, summary, keywords: [...keywords], qualityScore }, () => {
        deps.showSuccess('素材修改已保存，后续需要重新更新索引。');
        return true;
      }, false);
    },

    resetSucaiMaterialAnalysis(materialId) {
      return mutate('reset_sucai_material_analysis', { materialId }, () => {
        deps.showSuccess('素材已改为待分析，可重新发送给 Agent 处理。');
        return true;
      }, false);
    },

    async deleteSucaiMaterial(material, options = {}) {
      const id = idOf(material);
      if (!id) {
        const text = '没有找到要删除的素材。';
        setMessage(text);
        if (options.throwOnError) throw text;
        return false;
      }
      return mutate('delete_sucai_material', { materialId: id }, () => {
        deps.showSuccess('已删除素材：' + (textOf(material?.file_name) || id));
        return true;
      }, false, options.throwOnError === true);
    },

    async batchCreateSucaiEmbeddings(library) {
      const token = deps.token();
      if (!token) {
        setMessage(EMBEDDING_LOGIN_NEEDED);
        deps.navigate('account');
        return;
      }
      set({ sucaiEmbeddingBusy: true });
      setMessage('');
      try {
        const listed = listedItems(
          await invoke('list_sucai_embedding_items', {
            libraryId: idOf(library),
            collectionId: state.selectedSucaiCollectionId || null,
            limit: EMBEDDING_BATCH_LIMIT,
          }),
        );
        if (listed.length === 0) {
          deps.showSuccess('没有需要向量化的素材。');
          return;
        }
        const answer: unknown = await deps.service.requestMaterialEmbeddings(
          listed.map((item) => ({ id: item.id, text: item.text })),
          { token },
        );
        const reply = isRecord(answer) ? answer : {};
        const saved = await invoke('save_sucai_embeddings', {
          provider: textOf(reply.provider),
          model: textOf(reply.model),
          items: embeddingSaveList(reply, listed),
        });
        // The backend skips a vector whose material text changed after the list: its count is
        // what was stored.
        deps.showSuccess(`已保存 ${countOf(isRecord(saved) ? saved.saved : 0)} 个素材向量。`);
        await refreshSucaiStatus();
      } catch (reason) {
        setMessage(messageOf(reason));
        background(deps.refreshLoginStatus);
      } finally {
        set({ sucaiEmbeddingBusy: false });
      }
    },

    // A hung vector request would hold the search for the service's default minute: it gets the
    // short limit and then counts as unavailable.
    searchSucaiMaterials: createSucaiSearch({
      token: () => deps.token(),
      snapshot: () => state.sucaiDbStatus,
      requestVector: (text, token) => deps.service.requestSearchEmbedding(text, { token, timeoutMs: TIMED_LIMIT_MS }),
      invoke: (name, args) => invoke(name, args),
    }),

    selectSucaiLibrary(id) {
      set({ selectedSucaiLibraryId: id, selectedSucaiCollectionId: '' });
      writeId(storage.sucaiSelectedLibraryId, id);
      storage.sucaiSelectedCollectionId.remove();
    },

    setDefaultSucaiLibrary(id) {
      set({ defaultSucaiLibraryId: id });
      writeId(storage.sucaiDefaultLibraryId, id);
      deps.showSuccess('已设为 AI 默认素材库。');
    },

    selectSucaiCollection(id) {
      set({ selectedSucaiCollectionId: id });
      writeId(storage.sucaiSelectedCollectionId, id);
    },

    updateSucaiMatchingPolicy(policy) {
      set({ sucaiMatchingPolicy: { ...policy } });
      storage.sucaiMatchingPolicy.write({ ...policy });
    },

    sucaiPromptContext: () => sucaiContext(selectionOf(state)),
    sucaiPromptLibraryLine: () => sucaiLibraryLine(selectionOf(state)),
  };
  return layer;
}
