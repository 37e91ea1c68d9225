// The matching policy generation follows to avoid reusing the same footage. Each stored field is
// checked on its own; one that fails its check takes its default.
import { isRecord } from './snapshot';

export type MatchingMode = 'smart' | 'recent' | 'limit';
export type MatchingFallback = 'least_used' | 'manual';

export interface MatchingPolicy {
  enabled: boolean;
  mode: MatchingMode;
  recent_video_count: number;
  max_usage_count: number;
  fallback: MatchingFallback;
}

export const MATCHING_MODES: readonly MatchingMode[] = ['smart', 'recent', 'limit'];
export const RECENT_VIDEO_COUNTS: readonly number[] = [5, 10, 20];
export const MAX_USAGE_COUNTS: readonly number[] = [1, 2, 3, 5];
export const MATCHING_FALLBACKS: readonly MatchingFallback[] = ['least_used', 'manual'];

export const DEFAULT_MATCHING_POLICY: Readonly<MatchingPolicy> = Object.freeze({
  enabled: true,
  mode: 'smart',
  recent_video_count: 10,
  max_usage_count: 1,
  fallback: 'least_used',
});

function oneOfText<T extends string>(value: unknown, allowed: readonly T[], fallback: T): T {
  const text = String(value);
  return (allowed as readonly string[]).includes(text) ? (text as T) : fallback;
}

function oneOfNumber(value: unknown, allowed: readonly number[], fallback: number): number {
  const number = Number(value);
  return allowed.includes(number) ? number : fallback;
}

// A stored value that is not an object (absent, unreadable, null, a list) gives the whole default.
export function normalizeMatchingPolicy(value: unknown): MatchingPolicy {
  if (!isRecord(value)) return { ...DEFAULT_MATCHING_POLICY };
  const base = DEFAULT_MATCHING_POLICY;
  return {
    enabled: typeof value.enabled === 'boolean' ? value.enabled : base.enabled,
    mode: oneOfText(value.mode, MATCHING_MODES, base.mode),
    recent_video_count: oneOfNumber(value.recent_video_count, RECENT_VIDEO_COUNTS, base.recent_video_count),
    max_usage_count: oneOfNumber(value.max_usage_count, MAX_USAGE_COUNTS, base.max_usage_count),
    fallback: oneOfText(value.fallback, MATCHING_FALLBACKS, base.fallback),
  };
}

export function parseMatchingPolicy(text: string | null): MatchingPolicy {
  if (text === null) return { ...DEFAULT_MATCHING_POLICY };
  try {
    return normalizeMatchingPolicy(JSON.parse(text));
  } catch {
    return { ...DEFAULT_MATCHING_POLICY };
  }
}
