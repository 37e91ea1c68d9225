// The AI-editing environment: its four steps (runtime, FFmpeg, layout package, recommended presets),
// the status each shows, the readiness texts, and the setup that installs the missing ones one
// after the other. A failed step never stops the later ones. Exports: EnvStepId, ENV_STEPS,
// StepStatus, displayedStatus, readinessText, mainButtonLabel, statusLabel, copy texts,
// createEnvironmentSetup.
import { createObservable } from '../service/observable';
import type { InstallStep } from '../app/progress';

export type EnvStepId = InstallStep;
export type StepStatus = 'checking' | 'pending' | 'installing' | 'success' | 'failed';

export interface EnvStepInfo {
  id: EnvStepId;
  title: string;
  description: string;
}

export const ENV_STEPS: readonly EnvStepInfo[] = [
  { id: 'aiRuntime', title: 'AI 运行环境', description: '生成剪映草稿所需的本地 AI 组件' },
  { id: 'ffmpeg', title: 'FFmpeg 视频组件', description: '用于分析、裁剪和处理视频素材' },
  { id: 'layout', title: '画面版式', description: '用于素材排版和字幕位置建议' },
  { id: 'presets', title: '重点字幕预设', description: '默认安装标准黑 AI 重点字幕预设' },
];

export const STEP_FAILED_TEXT = '安装未完成，请检查网络或安装目录后重试。';
export const COPIED = '已复制';
export const COPY_REFUSED = '复制失败，请选中文字复制';

export interface StepFacts {
  loaded: boolean;
  ready: boolean;
}

export function displayedStatus(running: boolean, setupStatus: StepStatus | undefined, facts: StepFacts): StepStatus {
  if (running && setupStatus) return setupStatus;
  if (!facts.loaded) return 'checking';
  if (facts.ready) return 'success';
  return setupStatus === 'failed' ? 'failed' : 'pending';
}

export function successCount(statuses: readonly StepStatus[]): number {
  return statuses.filter((status) => status === 'success').length;
}

export function readinessText(running: boolean, statuses: readonly StepStatus[]): string {
  if (running) return '安装中';
  const done = successCount(statuses);
  if (done === ENV_STEPS.length) return '已就绪';
  return done >= 1 ? `已完成 ${done}/${ENV_STEPS.length}` : '未配置';
}

export function mainButtonLabel(running: boolean, statuses: readonly StepStatus[]): string {
  if (running) return '配置中';
  if (statuses.includes('failed')) return '重试失败';
  return successCount(statuses) > 0 ? '继续配置' : '开始配置';
}

export function statusLabel(status: StepStatus): string {
  switch (status) {
    case 'checking':
      return '检查中';
    case 'installing':
      return '安装中';
    case 'success':
      return '已完成';
    case 'failed':
      return '失败';
    default:
      return '待配置';
  }
}

export interface CopyStatus {
  step: EnvStepId;
  error: string;
  label: string;
}

export interface EnvironmentState {
  running: boolean;
  setupStatus: Partial<Record<EnvStepId, StepStatus>>;
  copy: CopyStatus | null;
}

interface InstalledFlag {
  installed?: unknown;
}

export interface EnvironmentDeps {
  facts(step: EnvStepId): StepFacts;
  // Whether any of the four installs runs now (whoever started it).
  anyInstalling(): boolean;
  stepError(step: EnvStepId): string;
  setStepError(step: EnvStepId, text: string): void;
  layoutUsable(): boolean;
  installAiRuntime(): Promise<boolean>;
  readAiStatus(): Promise<unknown>;
  storeAiStatus(status: unknown): void;
  readFfmpegStatus(): Promise<unknown>;
  installFfmpeg(): Promise<boolean>;
  installLayout(): Promise<boolean>;
  // Reads and stores the layout status; whether it is installed or a development copy.
  readLayoutUsable(): Promise<boolean>;
  installPresets(): Promise<boolean>;
  // The runtime statuses and the material and FFmpeg status; never rejects.
  refreshAll(): Promise<void>;
  copyText(text: string): Promise<boolean>;
  messageOf(reason: unknown): string;
}

const installedOf = (value: unknown) => (value as InstalledFlag | null)?.installed === true;

export function createEnvironmentSetup(deps: EnvironmentDeps) {
  const changes = createObservable();
  let state: EnvironmentState = { running: false, setupStatus: {}, copy: null };
  const set = (patch: Partial<EnvironmentState>) => {
    state = { ...state, ...patch };
    changes.notify();
  };
  const mark = (step: EnvStepId, status: StepStatus) => {
    if (status === 'failed' && !deps.stepError(step)) deps.setStepError(step, STEP_FAILED_TEXT);
    set({ setupStatus: { ...state.setupStatus, [step]: status } });
  };
  const fail = (step: EnvStepId, reason: unknown) => {
    deps.setStepError(step, deps.messageOf(reason));
    mark(step, 'failed');
  };

  async function run(): Promise<void> {
    if (state.running || deps.anyInstalling()) return;
    const initial = Object.fromEntries(ENV_STEPS.map(({ id }) => [id, deps.facts(id).ready ? 'success' : 'pending'])) as Record<
      EnvStepId,
      StepStatus
    >;
    const layoutAtStart = deps.layoutUsable();
    set({ running: true, setupStatus: initial, copy: null });
    try {
      let ffmpegInstalled = deps.facts('ffmpeg').ready;
      if (initial.aiRuntime !== 'success') {
        mark('aiRuntime', 'installing');
        await deps.installAiRuntime();
        try {
          const [ai, ffmpeg] = await Promise.all([deps.readAiStatus(), deps.readFfmpegStatus()]);
          deps.storeAiStatus(ai);
          ffmpegInstalled = installedOf(ffmpeg);
          mark('aiRuntime', installedOf(ai) ? 'success' : 'failed');
          mark('ffmpeg', ffmpegInstalled ? 'success' : 'pending');
        } catch (reason) {
          fail('aiRuntime', reason);
          mark('ffmpeg', ffmpegInstalled ? 'success' : 'pending');
        }
      }
      if (!ffmpegInstalled) {
        mark('ffmpeg', 'installing');
        try {
          await deps.installFfmpeg();
          mark('ffmpeg', installedOf(await deps.readFfmpegStatus()) ? 'success' : 'failed');
        } catch (reason) {
          fail('ffmpeg', reason);
        }
      }
      if (!layoutAtStart) {
        mark('layout', 'installing');
        try {
          const installed = await deps.installLayout();
          const usable = await deps.readLayoutUsable();
          mark('layout', installed && usable ? 'success' : 'failed');
        } catch (reason) {
          fail('layout', reason);
        }
      }
      if (initial.presets !== 'success') {
        mark('presets', 'installing');
        try {
          mark('presets', (await deps.installPresets()) ? 'success' : 'failed');
        } catch (reason) {
          fail('presets', reason);
        }
      }
      await deps.refreshAll();
    } finally {
      set({ running: false, copy: null });
    }
  }

  // The full error text goes to the clipboard; the status beside the step says how it went.
  async function copyError(step: EnvStepId): Promise<void> {
    const error = deps.stepError(step);
    const copied = await deps.copyText(error);
    set({ copy: { step, error, label: copied ? COPIED : COPY_REFUSED } });
  }

  return {
    state: () => state,
    subscribe: changes.subscribe,
    run,
    copyError,
    // The copy status ends when the dialog opens or closes.
    clearCopy: () => {
      if (state.copy) set({ copy: null });
    },
  };
}

export type EnvironmentSetup = ReturnType<typeof createEnvironmentSetup>;
