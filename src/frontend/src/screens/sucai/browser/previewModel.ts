// The arithmetic of the browser's dialogs: the preview's size in the window, the tooltip's
// placement and text, and what the thumbnail job dialog shows for a job.
import { isRecord, textOf } from '../../../sucai/snapshot';
import type { SucaiMaterial } from '../../../sucai/search';

export interface Size {
  width: number;
  height: number;
}

const positive = (value: number) => Number.isFinite(value) && value > 0;

// Width ÷ height: the loaded media's own size first, then the record's, then the orientation.
export function previewRatio(material: Pick<SucaiMaterial, 'width' | 'height' | 'orientation'>, natural?: Size | null): number {
  if (natural) {
    const ratio = natural.width / natural.height;
    if (positive(ratio)) return ratio;
  }
  const ratio = Number(material.width) / Number(material.height);
  if (material.width != null && material.height != null && positive(ratio)) return ratio;
  return material.orientation === 'landscape' ? 16 / 9 : 9 / 16;
}

// The frame fits the window less the dialog's margins, padding, title row and status line.
export function previewSize(ratio: number, windowWidth: number, windowHeight: number): { frame: Size; dialogWidth: number } {
  const availableWidth = Math.max(1, Math.min(600, windowWidth - 24) - 18);
  const availableHeight = Math.max(1, windowHeight - 24 - 18 - 28 - 6);
  const width = Math.min(availableWidth, availableHeight * ratio);
  return { frame: { width, height: width / ratio }, dialogWidth: width + 18 };
}

export function tooltipPosition(x: number, y: number, tip: Size, windowWidth: number, windowHeight: number): { left: number; top: number } {
  const left = Math.max(8, Math.min(x + 12, windowWidth - tip.width - 8));
  const below = y + 16;
  const top = below + tip.height <= windowHeight - 8 ? below : Math.max(8, y - tip.height - 12);
  return { left, top };
}

export function keywordsOf(keywordsJson: unknown): string[] {
  if (typeof keywordsJson !== 'string' || keywordsJson.length > 100_000) return [];
  try {
    const parsed: unknown = JSON.parse(keywordsJson);
    if (!Array.isArray(parsed)) return [];
    return parsed.filter((entry): entry is string => typeof entry === 'string').map((entry) => entry.trim()).filter(Boolean);
  } catch {
    return [];
  }
}

// The tooltip's lines; the preview's title and frame add the keywords.
export function tooltipLines(material: SucaiMaterial, withKeywords: boolean): string[] {
  const lines = [textOf(material.file_name) || material.id];
  const library = textOf(material.library_name);
  if (library) lines.push(`素材库：${library}`);
  lines.push(`描述：${textOf(material.summary).trim() || '暂无描述'}`);
  if (withKeywords) {
    const keywords = keywordsOf(material.keywords_json);
    lines.push(`关键词：${keywords.length ? keywords.join('、') : '暂无关键词'}`);
  }
  return lines;
}

export type JobStatus = 'idle' | 'running' | 'stopping' | 'completed' | 'stopped' | 'failed';

export interface ThumbnailJob {
  library_id: string | null;
  status: JobStatus;
  total: number;
  processed: number;
  generated: number;
  skipped: number;
  failed: number;
  // "" when unset.
  current_file: string;
  error: string;
}

const STATUSES: readonly JobStatus[] = ['idle', 'running', 'stopping', 'completed', 'stopped', 'failed'];
const count = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.floor(value) : 0);

export function parseJob(answer: unknown): ThumbnailJob {
  const value = isRecord(answer) ? answer : {};
  const status = STATUSES.find((entry) => entry === value.status) ?? 'idle';
  return {
    library_id: typeof value.library_id === 'string' && value.library_id ? value.library_id : null,
    status,
    total: count(value.total),
    processed: count(value.processed),
    generated: count(value.generated),
    skipped: count(value.skipped),
    failed: count(value.failed),
    current_file: textOf(value.current_file),
    error: textOf(value.error),
  };
}

export const jobRuns = (job: ThumbnailJob | null) => job?.status === 'running' || job?.status === 'stopping';

export interface JobDialogState {
  job: ThumbnailJob | null;
  starting: boolean;
  pollError: string;
}

export interface JobView {
  title: string;
  spinner: boolean;
  max: number;
  value: number;
  countText: string;
  currentFile: string;
  tally: string;
  error: string;
  // Button labels in order; "正在停止…" is the disabled stop.
  buttons: string[];
  closable: boolean;
}

const TITLES: Partial<Record<JobStatus, string>> = {
  completed: '缩略图补全完成',
  stopped: '已停止补全',
  failed: '缩略图补全未完成',
};

export function jobView({ job, starting, pollError }: JobDialogState): JobView {
  const runs = jobRuns(job);
  const total = job?.total ?? 0;
  const processed = job?.processed ?? 0;
  const buttons: string[] = [];
  if (runs) {
    if (pollError) buttons.push('重试查询');
    buttons.push(job?.status === 'stopping' ? '正在停止…' : '停止');
  } else if (!starting) {
    buttons.push('关闭');
    if (job?.status === 'stopped' || job?.status === 'failed' || pollError || (job?.failed ?? 0) > 0) buttons.push('继续补全');
  }
  return {
    title: starting ? '正在准备缩略图…' : (job && TITLES[job.status]) || '正在补全缩略图',
    spinner: starting || job?.status === 'running',
    max: Math.max(1, total),
    value: processed,
    countText: `${processed} / ${total}`,
    currentFile: job?.current_file ?? '',
    tally: `新生成 ${job?.generated ?? 0} · 已有 ${job?.skipped ?? 0} · 失败 ${job?.failed ?? 0}`,
    error: pollError || job?.error || '',
    buttons,
    closable: !runs && !starting,
  };
}
