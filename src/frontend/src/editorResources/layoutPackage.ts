// The layout-template package: its installed status, the package the maker's service offers, the
// labels derived from both, and the single-flight install that the layout page, the settings tab
// and the environment setup share. Exports: layout status types, updateAvailable, layoutStateLabel,
// installButtonLabel, createLayoutPackage.
import { createObservable } from '../service/observable';
import type { RuntimeDescriptor } from '../service/endpoints';

export interface LayoutPackageStatus {
  installed?: boolean;
  development?: boolean;
  runtime_dir?: string;
  manifest?: { package_version?: string | null } | null;
}

export const LAYOUT_NOT_ENABLED = '后台还没有启用画面版式资源包下载。';
export const LAYOUT_CHECK_FAILED = '画面版式安装后未通过完整性检查，请重试。';
export const LAYOUT_INSTALLED_NOTICE = '画面版式模板安装完成。';
export const LAYOUT_STEP_TEXT = '正在下载并校验画面版式模板...';

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// An installed package without a version differs from any offered one.
export function updateAvailable(status: LayoutPackageStatus | null, descriptor: RuntimeDescriptor | null): boolean {
  if (!status || status.development === true || status.installed !== true) return false;
  if (!descriptor || descriptor.enabled !== true) return false;
  const offered = text(descriptor.version);
  if (!offered) return false;
  return offered !== text(status.manifest?.package_version);
}

export function layoutStateLabel(status: LayoutPackageStatus | null, descriptor: RuntimeDescriptor | null): string {
  if (status?.development === true) return '开发模板';
  if (updateAvailable(status, descriptor)) return '有更新';
  return status?.installed === true ? '已安装' : '未安装';
}

export function installButtonLabel(status: LayoutPackageStatus | null, descriptor: RuntimeDescriptor | null, installing: boolean): string {
  if (status?.development === true) return '开发模式';
  if (installing) return '安装中';
  if (updateAvailable(status, descriptor)) return '更新版式';
  return status?.installed === true ? '重新安装' : '安装版式';
}

// True when installing would re-download a package that is installed and current (asked first).
export function reinstallNeedsConfirmation(status: LayoutPackageStatus | null, descriptor: RuntimeDescriptor | null): boolean {
  return status?.installed === true && status.development !== true && !updateAvailable(status, descriptor);
}

export interface LayoutPackageState {
  status: LayoutPackageStatus | null;
  descriptor: RuntimeDescriptor | null;
  installing: boolean;
  step: string;
}

// What the install reaches outside itself; the frame's parts are bound by the root's start-up step.
export interface LayoutPackageDeps {
  readStatus(): Promise<unknown>;
  // The descriptor request with its short limit; a failure or a time-out reads as null.
  fetchDescriptor(): Promise<unknown>;
  install(args: { downloadUrl: string; sha256: string | null; version: string | null }): Promise<unknown>;
  // The `layout` step: its environment error ("" clears it), its progress, its installing flag.
  setStepError(text: string): void;
  clearProgress(): void;
  setInstalling(installing: boolean): void;
  setError(text: string): void;
  setNotice(text: string): void;
  messageOf(reason: unknown): string;
}

export function createLayoutPackage(deps: LayoutPackageDeps) {
  const changes = createObservable();
  let state: LayoutPackageState = { status: null, descriptor: null, installing: false, step: '' };
  let running = false;
  const set = (patch: Partial<LayoutPackageState>) => {
    state = { ...state, ...patch };
    changes.notify();
  };
  const descriptorOf = (reply: unknown): RuntimeDescriptor | null => (isRecord(reply) ? (reply as RuntimeDescriptor) : null);
  const loadDescriptor = () => deps.fetchDescriptor().then(descriptorOf, () => null);

  // The status and the descriptor together; a failed status read keeps the last one. True when
  // the status was read.
  async function refresh(): Promise<boolean> {
    let read = true;
    const [status, descriptor] = await Promise.all([
      deps.readStatus().then((reply) => (isRecord(reply) ? (reply as LayoutPackageStatus) : null), (reason) => {
        console.warn('读取画面版式状态失败：', deps.messageOf(reason));
        read = false;
        return state.status;
      }),
      loadDescriptor(),
    ]);
    set({ status, descriptor });
    return read;
  }

  // True when the package is usable afterwards; false when it failed or another install runs.
  async function install(force = false): Promise<boolean> {
    const { status, descriptor } = state;
    if (status?.development === true) return true;
    if (!force && status?.installed === true && !updateAvailable(status, descriptor)) return true;
    if (running) return false;
    running = true;
    deps.setStepError('');
    deps.clearProgress();
    deps.setInstalling(true);
    set({ installing: true, step: LAYOUT_STEP_TEXT });
    try {
      const offered = await loadDescriptor();
      set({ descriptor: offered });
      const url = text(offered?.download_url).trim();
      if (offered?.enabled !== true || !url) throw new Error(LAYOUT_NOT_ENABLED);
      const answer = await deps.install({
        downloadUrl: url,
        sha256: text(offered.sha256) || null,
        version: text(offered.version) || null,
      });
      const next = isRecord(answer) ? (answer as LayoutPackageStatus) : {};
      if (next.installed !== true && next.development !== true) throw new Error(LAYOUT_CHECK_FAILED);
      set({ status: next });
      deps.setNotice(LAYOUT_INSTALLED_NOTICE);
      return true;
    } catch (reason) {
      const message = deps.messageOf(reason);
      deps.setStepError(message);
      deps.setError(message);
      return false;
    } finally {
      running = false;
      deps.setInstalling(false);
      set({ installing: false, step: '' });
    }
  }

  return {
    state: () => state,
    subscribe: changes.subscribe,
    refresh,
    install,
    // The environment's refresh makes the status unknown again when one of its reads failed.
    forgetStatus: () => set({ status: null }),
  };
}

export type LayoutPackage = ReturnType<typeof createLayoutPackage>;
