// Download progress pushed by the backend: which install step a payload belongs to, the throttle
// that keeps a fast download from re-rendering the page on every chunk, and the texts shown.

export type InstallStep = 'ffmpeg' | 'aiRuntime' | 'layout' | 'presets';

// The dock's order, and the order of the environment steps' shared state.
export const INSTALL_STEPS: readonly InstallStep[] = ['ffmpeg', 'aiRuntime', 'layout', 'presets'];

export type DownloadStage = 'downloading' | 'retrying' | 'verifying' | 'completed' | 'failed';

export interface DownloadProgress {
  download_id: string;
  label: string;
  downloaded_bytes: number;
  total_bytes: number | null;
  attempt: number;
  stage: DownloadStage | string;
  message: string | null;
}

// The label decides the step; "AI" is tested last, so an AI preset download counts as presets.
const LABEL_RULES: readonly [string, InstallStep][] = [
  ['FFmpeg', 'ffmpeg'],
  ['画面版式', 'layout'],
  ['预设', 'presets'],
  ['AI', 'aiRuntime'],
];

export function installStepOfLabel(label: unknown): InstallStep | null {
  if (typeof label !== 'string') return null;
  for (const [part, step] of LABEL_RULES) {
    if (label.includes(part)) return step;
  }
  return null;
}

export const PROGRESS_THROTTLE_MS = 150;

// One time per download id for the page life; only `downloading` payloads are ever dropped.
export function createProgressThrottle(intervalMs = PROGRESS_THROTTLE_MS) {
  const lastAccepted = new Map<string, number>();
  return (payload: { download_id?: unknown; stage?: unknown }, now: number): boolean => {
    const id = String(payload.download_id ?? '');
    const last = lastAccepted.get(id);
    if (payload.stage === 'downloading' && last !== undefined && now - last < intervalMs) return false;
    lastAccepted.set(id, now);
    return true;
  };
}

// Routes one pushed payload: the step it updates, or null when it is ignored or throttled.
export function createProgressRouter(intervalMs = PROGRESS_THROTTLE_MS) {
  const accept = createProgressThrottle(intervalMs);
  return (payload: unknown, now: number): { step: InstallStep; progress: DownloadProgress } | null => {
    if (typeof payload !== 'object' || payload === null) return null;
    const record = payload as Partial<DownloadProgress>;
    if (typeof record.label !== 'string') return null;
    const step = installStepOfLabel(record.label);
    if (!step || !accept(record, now)) return null;
    return { step, progress: record as DownloadProgress };
  };
}

function byteCount(value: unknown): number {
  const number = Number(value);
  return Number.isFinite(number) && number > 0 ? number : 0;
}

export function megabytes(bytes: unknown): string {
  return `${(byteCount(bytes) / 1024 / 1024).toFixed(1)} MB`;
}

function nonEmptyText(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

export function progressText(progress: DownloadProgress): string {
  const downloaded = megabytes(progress.downloaded_bytes);
  switch (progress.stage) {
    case 'completed':
      return '下载校验完成，正在安装…';
    case 'verifying':
      return `已下载 ${downloaded}，正在校验…`;
    case 'failed':
      return nonEmptyText(progress.message) ?? '下载失败，请重试。';
    case 'retrying':
      return nonEmptyText(progress.message) ?? `连接中断，准备第 ${progress.attempt} 次尝试，已保存 ${downloaded}。`;
    default: {
      const total = byteCount(progress.total_bytes);
      if (total <= 0) return `已下载 ${downloaded}`;
      const percent = Math.min(100, Math.floor((byteCount(progress.downloaded_bytes) / total) * 100));
      return `${downloaded} / ${megabytes(total)} · ${percent}%`;
    }
  }
}

// For progress bars: only a running download with a known total has a share.
export function progressPercent(progress: DownloadProgress | undefined, installing: boolean): number | null {
  if (!installing || !progress || progress.stage !== 'downloading') return null;
  const total = byteCount(progress.total_bytes);
  if (total <= 0) return null;
  return Math.min(100, Math.max(0, (byteCount(progress.downloaded_bytes) / total) * 100));
}

export type StepRecord<T> = Record<InstallStep, T>;

export function stepRecord<T>(value: T): StepRecord<T> {
  return { ffmpeg: value, aiRuntime: value, layout: value, presets: value };
}

// The dock's progress line: the first running install that has received progress.
export function progressLine(
  installing: StepRecord<boolean>,
  progress: Partial<StepRecord<DownloadProgress>>,
): string {
  for (const step of INSTALL_STEPS) {
    const entry = progress[step];
    if (installing[step] && entry) return `${entry.label}：${progressText(entry)}`;
  }
  return '';
}
