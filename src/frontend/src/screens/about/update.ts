// The update state of the page: the hourly check, whether an update is available (the rail's
// badge), the prompt with its dismissal, and the package download. Exports: UpdateDeps, UpdateState,
// UpdateStore, createUpdateStore, updateAvailable, promptShown, UPDATE_CHECK_INTERVAL_MS, UPDATE_TEXTS.
import { compareVersions, type UpdateInfo } from '../../service/appConfig';
import { createObservable } from '../../service/observable';

export const UPDATE_CHECK_INTERVAL_MS = 3_600_000;

export const UPDATE_TEXTS = {
  noPackage: '暂未找到可下载的更新包。',
  downloading: '正在下载更新包...',
  opened: '更新包已打开，请按安装向导完成更新。',
} as const;

export interface UpdateDeps {
  appVersion: string;
  fetchUpdateInfo(): Promise<UpdateInfo>;
  // The backend's download_and_open_update.
  downloadAndOpen(args: { url: string; fileName: string; sha256: string | null }): Promise<unknown>;
  messageOf(reason: unknown): string;
  warn(text: string, reason: unknown): void;
}

export interface UpdateState {
  info: UpdateInfo | null;
  dismissedVersion: string;
  status: string;
  downloading: boolean;
}

export function updateAvailable(info: UpdateInfo | null, appVersion: string): info is UpdateInfo {
  return !!info && info.enabled && info.downloadUrl !== '' && info.fileName !== '' && compareVersions(info.latestVersion, appVersion) > 0;
}

// A mandatory update is always asked for; another one until the user put its version off.
export function promptShown(state: UpdateState, appVersion: string): boolean {
  if (!updateAvailable(state.info, appVersion)) return false;
  return state.info.mandatory || state.info.latestVersion !== state.dismissedVersion;
}

export function createUpdateStore(deps: UpdateDeps) {
  const changes = createObservable();
  let state: UpdateState = { info: null, dismissedVersion: '', status: '', downloading: false };
  let checking = false;
  const set = (patch: Partial<UpdateState>) => {
    state = { ...state, ...patch };
    changes.notify();
  };

  // One check at a time; a failed one keeps the earlier answer. The root passes its own service
  // link, so a test of the frame decides what the check meets.
  async function check(fetchUpdateInfo = deps.fetchUpdateInfo): Promise<void> {
    if (checking) return;
    checking = true;
    try {
      set({ info: await fetchUpdateInfo() });
    } catch (reason) {
      deps.warn('检查更新失败：', reason);
    } finally {
      checking = false;
    }
  }

  function dismiss(): void {
    const { info } = state;
    if (!info || info.mandatory) return;
    set({ dismissedVersion: info.latestVersion });
  }

  async function download(setError: (text: string) => void): Promise<void> {
    const { info } = state;
    if (state.downloading) return;
    if (!info || !info.downloadUrl || !info.fileName) {
      setError(UPDATE_TEXTS.noPackage);
      return;
    }
    setError('');
    set({ status: UPDATE_TEXTS.downloading, downloading: true });
    try {
      await deps.downloadAndOpen({ url: info.downloadUrl, fileName: info.fileName, sha256: info.sha256 || null });
      set({ status: UPDATE_TEXTS.opened });
    } catch (reason) {
      setError(deps.messageOf(reason));
      set({ status: '' });
    } finally {
      set({ downloading: false });
    }
  }

  return {
    check,
    dismiss,
    download,
    state: () => state,
    available: () => updateAvailable(state.info, deps.appVersion),
    promptShown: () => promptShown(state, deps.appVersion),
    subscribe: changes.subscribe,
  };
}

export type UpdateStore = ReturnType<typeof createUpdateStore>;
