import { afterEach, describe, expect, it } from 'vitest';
import { KEYS } from '../app/storage';
import { agentVideoEditingSettings, headTrimLabel, readVideoEditingSettings } from './videoEditingSettings';

afterEach(() => localStorage.clear());

describe('video editing settings', () => {
  it.each([
    { stored: null, trim: 500 },
    { stored: '{"materialVideoHeadTrimMs":750}', trim: 500 },
    { stored: '{"materialVideoHeadTrimMs":1000,"useCompoundFragments":false}', trim: 1000 },
    { stored: '{"materialVideoHeadTrimMs":"2000"}', trim: 2000 },
    { stored: '{"materialVideoHeadTrimMs":0}', trim: 0 },
    { stored: '[3000]', trim: 500 },
    { stored: 'not json', trim: 500 },
  ])('$stored reads with trim $trim', ({ stored, trim }) => {
    if (stored !== null) localStorage.setItem(KEYS.videoEditingSettings, stored);
    expect(readVideoEditingSettings()).toEqual({ materialVideoHeadTrimMs: trim, useCompoundFragments: true });
  });

  it('gives the agent its own form', () => {
    expect(agentVideoEditingSettings({ materialVideoHeadTrimMs: 2000, useCompoundFragments: true })).toEqual({
      fragment_import_mode: 'compound',
      source_trim: {
        video_head_ms: 2000,
        apply_to: 'matched_broll_video',
        note: '仅用于匹配到的 B-roll 视频素材，不影响主视频、口播 A-roll 和图片素材。',
      },
    });
  });

  it.each([[500, '0.5 秒 推荐'], [0, '不跳过'], [1500, '1.5 秒']])('labels %d ms as %s', (ms, label) => {
    expect(headTrimLabel(ms)).toBe(label);
  });
});
