// The home screen's plain rules: the recent tasks as the backend lists them, their time text and
// the address of a task's review page. Exports: RecentTask, recentTasksOf, taskTimeText, taskUrl,
// QUICK_CARDS.
import type { ScreenId } from '../../app/screens';

export interface RecentTask {
  task_id: string;
  task_dir: string;
  title: string;
  created_at: number;
  updated_at: number;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const textOf = (value: unknown) => (typeof value === 'string' ? value : '');
const numberOf = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

// A reply that is no list reads as no tasks; entries without an id are dropped.
export function recentTasksOf(reply: unknown): RecentTask[] {
  if (!Array.isArray(reply)) return [];
  return reply.filter(isRecord).map((entry) => ({
    task_id: textOf(entry.task_id),
    task_dir: textOf(entry.task_dir),
    title: textOf(entry.title),
    created_at: numberOf(entry.created_at),
    updated_at: numberOf(entry.updated_at),
  })).filter((task) => task.task_id !== '');
}

const two = (value: number) => String(value).padStart(2, '0');

// "MM-DD HH:mm" in local time; a missing, zero or invalid time gives no text.
export function taskTimeText(seconds: unknown): string {
  const value = typeof seconds === 'number' ? seconds : Number.NaN;
  if (!Number.isFinite(value) || value === 0) return '';
  const date = new Date(value * 1000);
  if (Number.isNaN(date.getTime())) return '';
  return `${two(date.getMonth() + 1)}-${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}`;
}

export function taskUrl(port: number, taskId: string): string {
  return `http://127.0.0.1:${port}/kanvo/${encodeURIComponent(taskId)}`;
}

export const QUICK_CARDS: readonly { title: string; description: string; target: ScreenId }[] = [
  { title: 'AI 剪辑', description: '模板和素材生成剪映草稿', target: 'videoTemplates' },
  { title: '爆款模板', description: '替换文案素材生成同款视频', target: 'hotTemplates' },
  { title: '素材库', description: '导入、分析和管理素材', target: 'sucai' },
  { title: '在线预设', description: '下载和管理字幕预设', target: 'discover' },
];
