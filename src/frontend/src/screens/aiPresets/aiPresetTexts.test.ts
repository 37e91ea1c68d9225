// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { AiPresetEntry } from '../presets/presetEntries';
import {
  durationText,
  failureLines,
  installSummary,
  menuPosition,
  orientationText,
  pageIndex,
  positionText,
  removeEntry,
  searchPresets,
  setEnabled,
  slotText,
  styleLevelText,
  styleTypeText,
  tooltipLines,
} from './aiPresetTexts';

function entry(id: string, fields: Partial<AiPresetEntry> = {}): AiPresetEntry {
  return {
    preset_id: id,
    name: id,
    slot_count: 0,
    slot_max_chars: [],
    duration_ms: 0,
    tags: [],
    ai_editing_ready: false,
    category_ids: [],
    subtitle_position: 'unspecified',
    subtitle_style_type: 'unspecified',
    ...fields,
  };
}

describe('info-tip texts', () => {
  it.each([
    [0, [], '未识别文字槽'],
    [3, [], '3 段'],
    [2, [8, 12], '2 段 · 上限 8/12'],
    [0, [6, 10, 4], '3 段 · 上限 6/10/4'],
    [-1, [0], '未识别文字槽'],
  ])('slot text of %s slots with capacities %j', (count, capacities, expected) => {
    expect(slotText({ slot_count: count, slot_max_chars: capacities })).toBe(expected);
  });

  it.each([[2500, '2.5s'], [0, ''], [1000, '1.0s'], [1234, '1.2s']])('duration %s ms', (ms, expected) => {
    expect(durationText(ms)).toBe(expected);
  });

  it.each([
    [positionText, 'top', '上方'], [positionText, 'middle', '中间'], [positionText, 'bottom', '下方'],
    [positionText, 'unspecified', '未设置'], [positionText, 'left', '未设置'], [positionText, 'toString', '未设置'],
    [styleTypeText, 'marketing_flower', '营销花字'], [styleTypeText, 'talking_preset', '口播预设'],
    [styleTypeText, 'unspecified', '未设置'], [styleTypeText, 'other', '未设置'],
    [orientationText, 'portrait', '竖屏'], [orientationText, 'landscape', '横屏'], [orientationText, undefined, '方向未设置'],
    [styleLevelText, '03', '强样式'], [styleLevelText, '02', '中样式'], [styleLevelText, '01', '轻样式'],
    [styleLevelText, '3', '样式未设置'], [styleLevelText, undefined, '样式未设置'],
  ] as const)('%o of %s', (fn, value, expected) => {
    expect(fn(value)).toBe(expected);
  });

  it('lists the lines in order and leaves out an absent duration', () => {
    const full = entry('a', { slot_count: 2, slot_max_chars: [8, 12], duration_ms: 2500, subtitle_position: 'bottom',
      orientation: 'portrait', subtitle_style_type: 'talking_preset', style_level: '02' });
    expect(tooltipLines(full, true)).toEqual(['已启用', '2 段 · 上限 8/12', '2.5s', '下方', '竖屏', '口播预设', '中样式']);
    expect(tooltipLines(entry('b'), false)).toEqual(['已停用', '未识别文字槽', '未设置', '方向未设置', '未设置', '样式未设置']);
  });
});

describe('sub-page search', () => {
  const presets = [
    entry('online:1', { name: '黄字强调', preset_path: '/data/ai-presets/1/Yellow' }),
    entry('online:2', { name: '蓝框', tags: ['AI适配标准黑', '口播'] }),
    entry('local:/x/Red', { name: '' }),
  ];
  it.each([
    ['', ['online:1', 'online:2', 'local:/x/Red']],
    ['   ', ['online:1', 'online:2', 'local:/x/Red']],
    [' 黄字 ', ['online:1']],
    ['YELLOW', ['online:1']],
    ['标准黑', ['online:2']],
    ['适配标准黑 口播', ['online:2']],
    ['online:', ['online:1', 'online:2']],
    ['/x/red', ['local:/x/Red']],
    ['没有', []],
  ])('%j', (query, ids) => {
    expect(searchPresets(presets, query).map((p) => p.preset_id)).toEqual(ids);
  });
});

describe('changes on the sub-page', () => {
  const index = { schema_version: 2 as const, enabled_preset_ids: ['a', 'gone', 'a'], presets: [entry('a'), entry('b')] };
  it('drops unknown and repeated enabled ids first', () => {
    expect(pageIndex(index).enabled_preset_ids).toEqual(['a']);
  });
  it('enabling adds the id once and marks the entry ready; disabling keeps the mark', () => {
    const on = setEnabled(index, 'b', true);
    expect(on.enabled_preset_ids).toEqual(['a', 'b']);
    expect(on.presets.find((p) => p.preset_id === 'b')?.ai_editing_ready).toBe(true);
    expect(setEnabled(on, 'b', true).enabled_preset_ids).toEqual(['a', 'b']);
    const off = setEnabled(on, 'b', false);
    expect(off.enabled_preset_ids).toEqual(['a']);
    expect(off.presets.find((p) => p.preset_id === 'b')?.ai_editing_ready).toBe(true);
  });
  it('deleting removes the id and the entry', () => {
    const after = removeEntry(index, 'a');
    expect(after).toEqual({ schema_version: 2, enabled_preset_ids: [], presets: [entry('b')] });
  });
});

describe('install summary', () => {
  it.each([
    [[2, 1, 0], '“标准黑”推荐预设已下载到重点字幕预设：新增 2 个，跳过 1 个。'],
    [[0, 3, 0], '“标准黑”推荐预设已下载到重点字幕预设：新增 0 个，跳过 3 个。'],
    [[1, 0, 2], '“标准黑”推荐预设已下载到重点字幕预设：新增 1 个，跳过 0 个，失败 2 个。'],
  ])('%j', ([added, skipped, failed], expected) => {
    expect(installSummary('标准黑', added, skipped, failed)).toBe(expected);
  });
  it('keeps the first three of five failure lines', () => {
    expect(failureLines(['a：1', 'b：2', 'c：3', 'd：4', 'e：5'])).toBe('a：1\nb：2\nc：3');
    expect(failureLines(['a：1'])).toBe('a：1');
  });
});

describe('menu position', () => {
  it.each([
    [{ x: 100, y: 100 }, { left: 100, top: 100 }],
    [{ x: 590, y: 100 }, { left: 470, top: 100 }],
    [{ x: 100, y: 790 }, { left: 100, top: 680 }],
    [{ x: 700, y: 900 }, { left: 470, top: 680 }],
  ])('%j', (pointer, expected) => {
    expect(menuPosition(pointer, { width: 660, height: 800 })).toEqual(expected);
  });
});
