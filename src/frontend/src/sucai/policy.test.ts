// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { DEFAULT_MATCHING_POLICY, parseMatchingPolicy } from './policy';

describe('parseMatchingPolicy', () => {
  const cases: { name: string; text: string | null; policy: Partial<typeof DEFAULT_MATCHING_POLICY> }[] = [
    { name: 'absent', text: null, policy: {} },
    { name: 'the text null', text: 'null', policy: {} },
    { name: 'broken JSON', text: '{"mode":', policy: {} },
    { name: 'an array', text: '[{"mode":"limit"}]', policy: {} },
    { name: 'a number', text: '5', policy: {} },
    { name: 'unknown mode and a count as text', text: '{"mode":"x","recent_video_count":"20"}', policy: { recent_video_count: 20 } },
    {
      name: 'every field valid',
      text: '{"enabled":false,"mode":"limit","recent_video_count":5,"max_usage_count":3,"fallback":"manual"}',
      policy: { enabled: false, mode: 'limit', recent_video_count: 5, max_usage_count: 3, fallback: 'manual' },
    },
    {
      name: 'each invalid field alone takes its default',
      text: '{"enabled":"false","mode":"recent","recent_video_count":15,"max_usage_count":"5","fallback":"newest"}',
      policy: { mode: 'recent', max_usage_count: 5 },
    },
    { name: 'counts outside their lists', text: '{"recent_video_count":0,"max_usage_count":4}', policy: {} },
  ];
  it.each(cases)('$name', (c) => {
    expect(parseMatchingPolicy(c.text)).toEqual({ ...DEFAULT_MATCHING_POLICY, ...c.policy });
  });

  it('returns a fresh object each time', () => {
    expect(parseMatchingPolicy(null)).not.toBe(DEFAULT_MATCHING_POLICY);
  });
});
