// The video editing settings: how much of a matched B-roll video's start is skipped. Kept in
// local storage, held by the root, and handed to the agent in its own form.
import { isPlainObject, storage } from '../app/storage';

export interface VideoEditingSettings {
  materialVideoHeadTrimMs: number;
  useCompoundFragments: true;
}

export const HEAD_TRIM_OPTIONS: readonly { value: number; label: string }[] = [
  { value: 0, label: '不跳过' },
  { value: 500, label: '0.5 秒 推荐' },
  { value: 1000, label: '1 秒' },
  { value: 2000, label: '2 秒' },
  { value: 3000, label: '3 秒' },
];

export const DEFAULT_HEAD_TRIM_MS = 500;

export function defaultVideoEditingSettings(): VideoEditingSettings {
  return { materialVideoHeadTrimMs: DEFAULT_HEAD_TRIM_MS, useCompoundFragments: true };
}

// Anything not an object counts as {}; a trim that is not one of the options falls back to 500.
export function normalizeVideoEditingSettings(value: unknown): VideoEditingSettings {
  const source = isPlainObject(value) ? value : {};
  const trim = Number(source.materialVideoHeadTrimMs);
  const known = HEAD_TRIM_OPTIONS.some((option) => option.value === trim);
  return { materialVideoHeadTrimMs: known ? trim : DEFAULT_HEAD_TRIM_MS, useCompoundFragments: true };
}

// Unreadable text in storage reads as the defaults, like an absent value.
export function readVideoEditingSettings(): VideoEditingSettings {
  return normalizeVideoEditingSettings(storage.videoEditingSettings.read());
}

export function writeVideoEditingSettings(settings: VideoEditingSettings): string | null {
  return storage.videoEditingSettings.write({ ...settings });
}

export function headTrimLabel(ms: number): string {
  const option = HEAD_TRIM_OPTIONS.find((entry) => entry.value === ms);
  return option ? option.label : `${ms / 1000} 秒`;
}

export interface AgentVideoEditingSettings {
  fragment_import_mode: 'compound';
  source_trim: { video_head_ms: number; apply_to: 'matched_broll_video'; note: string };
}

export function agentVideoEditingSettings(settings: VideoEditingSettings): AgentVideoEditingSettings {
  return {
    fragment_import_mode: 'compound',
    source_trim: {
      video_head_ms: settings.materialVideoHeadTrimMs,
      apply_to: 'matched_broll_video',
      note: '仅用于匹配到的 B-roll 视频素材，不影响主视频、口播 A-roll 和图片素材。',
    },
  };
}
