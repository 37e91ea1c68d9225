// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { layoutInfoLines, layoutMenuPosition, matchesLayoutSearch, mediaUrl, metadataArgs, readLayoutList, type LayoutTemplateRecord } from './layoutRecords';

const full: LayoutTemplateRecord = {
  layout_id: 'two-up', name: '双画面', enabled: true, scene_type: 'with_aroll', orientation: 'portrait', template_mode: 'visual_with_text',
  standard_subtitle_mode: 'keep', layout_kind: 'split', slot_count: 2, is_default: true, ai_auto_use: true, ai_usage_priority: 'preferred',
  material_fit_note: '两段素材', material_orientation_requirement: 'portrait', ai_description: '上下分屏', recommended_subtitle_position: 'middle',
  fallback_subtitle_position: 'bottom', aroll_occupied_positions_override: ['top'], layout_text_occupied_positions_override: ['middle', 'bottom'],
};

describe('the metadata save re-sends every stored value', () => {
  it('keeps a full record, overrides included, and changes only enabled', () => {
    expect(metadataArgs(full, false)).toEqual({
      layoutId: 'two-up', name: '双画面', sceneType: 'with_aroll', orientation: 'portrait', templateMode: 'visual_with_text',
      standardSubtitleMode: 'keep', layoutKind: 'split', slotCount: 2, isDefault: true, aiAutoUse: true, aiUsagePriority: 'preferred',
      materialFitNote: '两段素材', materialOrientationRequirement: 'portrait', aiDescription: '上下分屏', recommendedSubtitlePosition: 'middle',
      fallbackSubtitlePosition: 'bottom', arollOccupiedPositionsOverride: ['top'], layoutTextOccupiedPositionsOverride: ['middle', 'bottom'],
      enabled: false,
    });
  });

  it.each([
    ['a bare record', { layout_id: 'bare' }, {
      name: '', sceneType: '', orientation: '', templateMode: 'visual_only', standardSubtitleMode: 'keep', layoutKind: '', slotCount: 0,
      isDefault: false, aiAutoUse: false, aiUsagePriority: 'occasional', materialFitNote: '', materialOrientationRequirement: 'any',
      aiDescription: '', recommendedSubtitlePosition: 'unspecified', fallbackSubtitlePosition: 'unspecified',
      arollOccupiedPositionsOverride: null, layoutTextOccupiedPositionsOverride: null,
    }],
    ['text mode without subtitle mode', { layout_id: 't', template_mode: 'visual_with_text' }, { templateMode: 'visual_with_text', standardSubtitleMode: 'hide' }],
    ['empty texts take the defaults', { layout_id: 'e', template_mode: '', ai_usage_priority: '', recommended_subtitle_position: '' },
      { templateMode: 'visual_only', aiUsagePriority: 'occasional', recommendedSubtitlePosition: 'unspecified' }],
    ['null overrides stay null, empty lists stay lists', { layout_id: 'o', aroll_occupied_positions_override: null, layout_text_occupied_positions_override: [] },
      { arollOccupiedPositionsOverride: null, layoutTextOccupiedPositionsOverride: [] }],
  ] as const)('%s', (_name, record, expected) => {
    const args = metadataArgs(record as unknown as LayoutTemplateRecord, true);
    expect(Object.keys(args)).toHaveLength(19);
    expect(args).toMatchObject({ layoutId: record.layout_id, enabled: true, ...expected });
  });
});

describe('tooltip labels', () => {
  it.each([
    ['a full record', full, ['已启用', 'two-up', '有口播人物', '竖屏', '画面＋字幕', '2 个 B-roll', '字幕中间']],
    ['a bare record', { layout_id: 'bare' }, ['已停用', 'bare', '场景未设置', '方向未设置', '类型未设置', '无需 B-roll', '字幕未设置']],
    ['other values', { layout_id: 'x', enabled: false, scene_type: 'broll_only', orientation: 'any', template_mode: 'visual_only', slot_count: 0,
      recommended_subtitle_position: 'unspecified' }, ['已停用', 'x', '不使用口播人物', '通用', '仅画面', '无需 B-roll', '字幕未设置']],
    ['unknown values', { layout_id: 'y', scene_type: 'toString', orientation: 'round', template_mode: 'x', recommended_subtitle_position: 'left', slot_count: 1 },
      ['已停用', 'y', '场景未设置', '方向未设置', '类型未设置', '1 个 B-roll', '字幕未设置']],
    ['landscape, top', { layout_id: 'z', orientation: 'landscape', recommended_subtitle_position: 'top' }, ['已停用', 'z', '场景未设置', '横屏', '类型未设置', '无需 B-roll', '字幕上方']],
    ['bottom', { layout_id: 'b', recommended_subtitle_position: 'bottom' }, ['已停用', 'b', '场景未设置', '方向未设置', '类型未设置', '无需 B-roll', '字幕下方']],
  ] as const)('%s', (_name, record, lines) => {
    expect(layoutInfoLines(record as unknown as LayoutTemplateRecord)).toEqual(lines);
  });
});

describe('search, list reading, menu and media', () => {
  it.each([
    ['', true], ['  TWO ', true], ['双画', true], ['分屏', true], ['两段', true], ['portrait', false],
  ])('search %j', (search, hit) => expect(matchesLayoutSearch(full, search)).toBe(hit));

  it('reads templates with an id and text warnings only', () => {
    expect(readLayoutList({ templates: [{ layout_id: 'a' }, { layout_id: '' }, 3, null], warnings: ['w', 4] })).toEqual({ templates: [{ layout_id: 'a' }], warnings: ['w'] });
    expect(readLayoutList('<html>')).toEqual({ templates: [], warnings: [] });
  });

  it.each([
    [{ x: 10, y: 10 }, { left: 10, top: 10 }],
    [{ x: 600, y: 600 }, { left: 470, top: 535 }],
  ])('menu at %j', (pointer, position) => expect(layoutMenuPosition(pointer, { width: 660, height: 655 })).toEqual(position));

  it.each([
    ['/a b/c.png', 'asset:%2Fa%20b%2Fc.png'], ['https://x/y.png', 'https://x/y.png'], ['data:image/png;base64,AA', 'data:image/png;base64,AA'],
    ['blob:abc', 'blob:abc'], ['', ''], [undefined, ''],
  ])('media %j', (path, url) => expect(mediaUrl(path, (p) => `asset:${encodeURIComponent(p)}`)).toBe(url));
});
