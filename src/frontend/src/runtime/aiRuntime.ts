// The AI runtime (the portable Python that runs the draft engine): its status and the offered
// package, the labels derived from both and the FFmpeg status, the status refresh of the four
// reads, and the single-flight install and removal that the environment setup and the settings
// dialog share. Exports: status types, installedVersion, updateAvailable, runtimeStateLabel,
// bundleNeedsInstalling, bundleCanBeInstalled, runtimeButtonLabel, texts, createAiRuntime.
import { createObservable } from '../service/observable';
import type { RuntimeDescriptor } from '../service/endpoints';
import type { LayoutPackageDeps } from '../editorResources/layoutPackage';

export interface AiRuntimeStatus {
  installed?: boolean;
  runtime_dir?: string;
  runtime_dir_exists?: boolean;
  python_path?: string | null;
  manifest_path?: string;
  manifest?: Record<string, unknown> | null;
  [field: string]: unknown;
}

// What the labels read of the FFmpeg runtime (the material layer's status and offered package).
export interface FfmpegView {
  installed: boolean;
  remoteEnabled: boolean;
}

export const AI_RUNTIME_NOT_ENABLED = '后台还没有启用 AI 运行环境下载。';
export const AI_RUNTIME_CHECK_FAILED = 'AI 运行环境安装后未通过可用性检查，请重试。';
export const AI_RUNTIME_INSTALLED_NOTICE = 'AI 运行环境安装完成。';
export const BUNDLE_INSTALLED_NOTICE = 'AI 运行环境和视频处理组件安装完成。';
export const BUNDLE_PARTIAL_NOTICE = '运行环境已完成部分安装，请根据未安装状态重新安装。';
export const AI_RUNTIME_CLEARED_NOTICE = 'AI 运行环境已清空，可以重新安装。';
export const STEP_CHECKING = '正在检查运行组件...';
export const STEP_DOWNLOADING = '正在下载并安装 AI 运行环境...';
export const STEP_VIDEO = '正在下载并安装视频处理组件...';
export const STEP_FINISHING = '正在完成安装并刷新状态...';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

// The install record keeps the runtime package's own manifest under `package`, so its version is
// looked for there when the record has none of its own.
export function installedVersion(manifest: unknown): string {
  if (!isRecord(manifest)) return '';
  const own = text(manifest.package_version);
  if (own) return own;
  const inner = isRecord(manifest.package) ? manifest.package : {};
  return text(inner.package_version) || text(inner.version);
}

// A missing version on either side is no update.
export function updateAvailable(status: AiRuntimeStatus | null, remote: RuntimeDescriptor | null): boolean {
  if (status?.installed !== true || remote?.enabled !== true) return false;
  const offered = text(remote.version);
  const current = installedVersion(status.manifest);
  return offered !== '' && current !== '' && offered !== current;
}

export function runtimeStateLabel(status: AiRuntimeStatus | null, remote: RuntimeDescriptor | null): string {
  if (updateAvailable(status, remote)) return '有更新';
  return status?.installed === true ? '已安装' : '未安装';
}

export function bundleNeedsInstalling(status: AiRuntimeStatus | null, remote: RuntimeDescriptor | null, ffmpeg: FfmpegView): boolean {
  return status?.installed !== true || updateAvailable(status, remote) || !ffmpeg.installed;
}

export function bundleCanBeInstalled(status: AiRuntimeStatus | null, remote: RuntimeDescriptor | null, ffmpeg: FfmpegView): boolean {
  const runtimeReady = (status?.installed === true && !updateAvailable(status, remote)) || remote?.enabled === true;
  return runtimeReady && (ffmpeg.installed || ffmpeg.remoteEnabled);
}

export function runtimeButtonLabel(
  status: AiRuntimeStatus | null,
  remote: RuntimeDescriptor | null,
  ffmpeg: FfmpegView,
  installing: boolean,
): string {
  if (installing) return '安装中';
  const update = updateAvailable(status, remote);
  if (bundleNeedsInstalling(status, remote, ffmpeg) && !update) return '安装运行环境';
  return update ? '更新运行环境' : '重新安装';
}

export interface AiRuntimeState {
  status: AiRuntimeStatus | null;
  remote: RuntimeDescriptor | null;
  installing: boolean;
  step: string;
}

export interface InstallOptions {
  force?: boolean;
  withVideo?: boolean;
}

// The `aiRuntime` step's lines (its error, progress and installing flag, the error and notice
// lines), as the layout package has them for its own step.
type StepLines = Pick<LayoutPackageDeps, 'setStepError' | 'clearProgress' | 'setInstalling' | 'setError' | 'setNotice' | 'messageOf'>;

// What the runtime reaches outside itself; the frame's parts are bound by the root's start-up step.
export interface AiRuntimeDeps extends StepLines {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  // The platform query the manifest request needs; its failure counts as a failed command.
  platform(): Promise<unknown>;
  // The manifest request with its short limit.
  fetchManifest(): Promise<unknown>;
  // The layout package's status and descriptor; false when its status read failed.
  refreshLayout(): Promise<boolean>;
  forgetLayoutStatus(): void;
  ffmpegInstalled(): boolean;
  installFfmpeg(): Promise<boolean>;
}

export function createAiRuntime(deps: AiRuntimeDeps) {
  const changes = createObservable();
  let state: AiRuntimeState = { status: null, remote: null, installing: false, step: '' };
  let running = false;
  const set = (patch: Partial<AiRuntimeState>) => {
    state = { ...state, ...patch };
    changes.notify();
  };
  const statusOf = (reply: unknown): AiRuntimeStatus | null => (isRecord(reply) ? (reply as AiRuntimeStatus) : null);
  const manifestOf = (reply: unknown): RuntimeDescriptor | null => (isRecord(reply) ? (reply as RuntimeDescriptor) : null);
  // The manifest request waits for the platform; either failing reads as no manifest.
  const loadManifest = () => deps.platform().then(() => deps.fetchManifest()).then(manifestOf, () => null);

  // The four reads at once; a failed manifest request stores no manifest. A failed command (or
  // platform query) makes both statuses unknown and keeps the manifests read before.
  async function refresh(): Promise<void> {
    let failed = false;
    const mark = (reason: unknown) => {
      console.warn('读取运行环境状态失败：', deps.messageOf(reason));
      failed = true;
      return null;
    };
    const [status, remote, layoutRead] = await Promise.all([
      deps.invoke('get_ai_runtime_status').then(statusOf, mark),
      loadManifest(),
      deps.refreshLayout(),
      deps.platform().catch(mark),
    ]);
    if (failed || !layoutRead) {
      set({ status: null });
      deps.forgetLayoutStatus();
      return;
    }
    set({ status, remote });
  }

  // True when the runtime (and, with the video component, FFmpeg) is installed afterwards; false
  // when it failed or another install of the runtime runs.
  async function install({ force = false, withVideo = true }: InstallOptions = {}): Promise<boolean> {
    if (running) return false;
    running = true;
    deps.setStepError('');
    deps.clearProgress();
    deps.setInstalling(true);
    set({ installing: true, step: STEP_CHECKING });
    deps.setError('');
    deps.setNotice('');
    try {
      if (force || state.status?.installed !== true || updateAvailable(state.status, state.remote)) {
        set({ step: STEP_DOWNLOADING });
        // Here a failed manifest request is the step's error: its text says what the service did.
        const remote = manifestOf(await deps.platform().then(() => deps.fetchManifest()));
        set({ remote });
        const url = text(remote?.download_url).trim();
        if (remote?.enabled !== true || !url) throw new Error(AI_RUNTIME_NOT_ENABLED);
        const answer = statusOf(await deps.invoke('install_ai_runtime', { downloadUrl: url, sha256: text(remote.sha256) || null }));
        if (answer?.installed !== true) throw new Error(AI_RUNTIME_CHECK_FAILED);
        set({ status: answer });
      }
      if (!withVideo) {
        deps.setNotice(AI_RUNTIME_INSTALLED_NOTICE);
        return true;
      }
      let videoDone = !force && deps.ffmpegInstalled();
      if (!videoDone) {
        set({ step: STEP_VIDEO });
        videoDone = await deps.installFfmpeg();
      }
      set({ step: STEP_FINISHING });
      deps.setNotice(videoDone ? BUNDLE_INSTALLED_NOTICE : BUNDLE_PARTIAL_NOTICE);
      return videoDone;
    } catch (reason) {
      const message = deps.messageOf(reason);
      deps.setStepError(message);
      deps.setError(message);
      await refresh();
      return false;
    } finally {
      running = false;
      deps.setInstalling(false);
      set({ installing: false, step: '' });
    }
  }

  async function remove(): Promise<void> {
    deps.setError('');
    deps.setNotice('');
    try {
      const answer = statusOf(await deps.invoke('clear_ai_runtime'));
      set({ status: answer });
      deps.setNotice(AI_RUNTIME_CLEARED_NOTICE);
    } catch (reason) {
      deps.setError(deps.messageOf(reason));
      await refresh();
    }
  }

  return {
    state: () => state,
    subscribe: changes.subscribe,
    refresh,
    install,
    remove,
    // Only the environment setup stores a status it read itself.
    setStatus: (status: unknown) => set({ status: statusOf(status) }),
  };
}

export type AiRuntime = ReturnType<typeof createAiRuntime>;
