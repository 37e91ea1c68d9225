// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { emptyFavoriteIndex } from './favorites';
import {
  acceptanceError,
  addFavorite,
  addOrUpdateAiPreset,
  cleanImportPaths,
  emptyAiPresetIndex,
  importRowName,
  mergeFavorite,
  moveFavoritePaths,
  NO_SLOT_LIMITS,
  NO_TEXT_SLOTS,
  normalizeAiPresetIndex,
  presetMenuPosition,
  relocateOntoFolder,
  removeFavorite,
  styleLevel,
  summaryEntry,
} from './presetEntries';
import type { PresetRecord } from './presetRecord';

const NOW = 1_700_000_000_000;

function item(fields: Partial<PresetRecord> = {}): PresetRecord {
  return {
    key: 'online:7',
    source: 'online',
    id: '7',
    name: '黄字',
    folderName: 'yellow',
    folderPath: '',
    category: '通用口播',
    categoryIds: ['default'],
    tags: [],
    filterTags: [],
    status: 'online',
    coverPath: '',
    previewPath: '',
    aiEditingReady: false,
    subtitlePosition: 'unspecified',
    subtitleStyleType: 'unspecified',
    ...fields,
  };
}

describe('AI-preset index normalising', () => {
  const entry = (id: string, ready = false) => ({ preset_id: id, ai_editing_ready: ready });
  it.each([
    ['not an object', 'x', [], []],
    ['older group form without enabled ids takes "ai-editing-presets"', {
      groups: [{ id: 'other', preset_ids: ['b'] }, { id: 'ai-editing-presets', preset_ids: ['a', 'zz'] }],
      presets: [entry('a'), entry('b')],
    }, ['a'], ['a', 'b']],
    ['the group named by default_group_id wins', {
      default_group_id: 'other',
      groups: [{ id: 'other', preset_ids: ['b'] }, { id: 'ai-editing-presets', preset_ids: ['a'] }],
      presets: [entry('a'), entry('b')],
    }, ['b'], ['a', 'b']],
    ['no group ids either: the ready entries', {
      groups: [{ id: 'ai-editing-presets', preset_ids: [] }],
      presets: [entry('a', true), entry('b'), entry('c', true)],
    }, ['a', 'c'], ['a', 'b', 'c']],
    ['enabled ids absent and no groups: the ready entries', { presets: [entry('a', true), entry('b')] }, ['a'], ['a', 'b']],
    ['a present empty list stays empty', { enabled_preset_ids: [], groups: [{ id: 'ai-editing-presets', preset_ids: ['a'] }], presets: [entry('a', true)] }, [], ['a']],
    ['enabled ids without an entry dropped, duplicates and blanks too', {
      enabled_preset_ids: ['a', 'gone', 'a', '', 3],
      presets: [entry('a'), { preset_id: '' }, { name: 'no id' }, 'x'],
    }, ['a'], ['a']],
  ])('%s', (_name, value, enabled, ids) => {
    const index = normalizeAiPresetIndex(value);
    expect(index.schema_version).toBe(2);
    expect(index.enabled_preset_ids).toEqual(enabled);
    expect(index.presets.map((e) => e.preset_id)).toEqual(ids);
  });

  it('normalises entry fields; null paths count as absent', () => {
    const [e] = normalizeAiPresetIndex({
      presets: [{ preset_id: 'local:x', slot_count: '2', slot_max_chars: [8, 0, 'n', '6'], duration_ms: 'bad', tags: ['a', ''], cover_path: null, preset_path: '/p' }],
    }).presets;
    expect(e).toEqual({
      preset_id: 'local:x', name: 'local:x', preset_path: '/p', slot_count: 2, slot_max_chars: [8, 6], duration_ms: 0, tags: ['a'],
      ai_editing_ready: false, category_ids: ['default'], subtitle_position: 'unspecified', subtitle_style_type: 'unspecified',
    });
  });
});

describe('style level', () => {
  it.each([
    ['03 alone', { name: '标题 03' }, '03'],
    ['03 adjoined by a digit does not count', { name: '标题 103' }, undefined],
    ['0304 does not count either', { name: '0304' }, undefined],
    ['强重点 in a tag', { tags: ['强重点'] }, '03'],
    ['重点预设 in the analysis style tags', { analysis: { style_tags: ['重点预设'] } }, '03'],
    ['02 before 01 words', { name: 'x02y 普通字幕' }, '02'],
    ['轻重点', { tags: ['轻重点'] }, '02'],
    ['强调', { name: '强调字' }, '02'],
    ['普通字幕', { tags: ['普通字幕'] }, '01'],
    ['默认字幕', { name: '默认字幕' }, '01'],
    ['01 in a word', { name: 'v01' }, '01'],
    ['none', { name: '黄字' }, undefined],
  ] as const)('%s', (_name, fields, expected) => {
    expect(styleLevel(item(fields as Partial<PresetRecord>))).toBe(expected);
  });
});

describe('summary entry', () => {
  it('joins tags with style_tags once, takes suggest_duration_ms first and drops zero capacities', () => {
    const entry = summaryEntry(
      item({
        tags: ['黄', '大字'],
        coverPath: 'https://x/c.jpg',
        categoryIds: [],
        analysis: { slot_count: 2, slot_max_chars: [10, 0, 'x', 6], suggest_duration_ms: 2500, duration_ms: 4000, style_tags: ['大字', '强重点'], orientation: 'portrait', subtitle_position: 'top' },
      }),
      '/folder',
    );
    expect(entry).toEqual({
      preset_id: 'online:7', name: '黄字', preset_path: '/folder', cover_path: 'https://x/c.jpg', style_level: '03',
      slot_count: 2, slot_max_chars: [10, 6], duration_ms: 2500, orientation: 'portrait', tags: ['黄', '大字', '强重点'],
      ai_editing_ready: false, category_ids: ['default'], subtitle_position: 'top', subtitle_style_type: 'unspecified',
    });
  });

  it.each([
    ['duration_ms when there is no suggestion', { duration_ms: 4000 }, 4000, 0],
    ['0 when neither, slot_count not numeric', { slot_count: 'many' }, 0, 0],
    ['no analysis at all', undefined, 0, 0],
  ])('%s', (_name, analysis, duration, slots) => {
    const entry = summaryEntry(item({ analysis, folderPath: '/own' }));
    expect(entry.duration_ms).toBe(duration);
    expect(entry.slot_count).toBe(slots);
    expect(entry.slot_max_chars).toEqual([]);
    expect(entry.preset_path).toBe('/own');
  });

  it("the item's subtitle values win over the analysis", () => {
    const entry = summaryEntry(item({ subtitlePosition: 'bottom', analysis: { subtitle_position: 'top', subtitle_style_type: 'marketing_flower' } }));
    expect([entry.subtitle_position, entry.subtitle_style_type]).toEqual(['bottom', 'marketing_flower']);
  });
});

describe('add or update an AI preset', () => {
  it('appends, enables, and merges a second add with the new values winning', () => {
    const first = addOrUpdateAiPreset(emptyAiPresetIndex(), item({ analysis: { slot_count: 1 } }), '/a');
    expect(first.enabled_preset_ids).toEqual(['online:7']);
    expect(first.presets).toHaveLength(1);
    const second = addOrUpdateAiPreset(first, item({ name: '新名', analysis: { slot_count: 3 } }), '', true);
    expect(second.presets).toHaveLength(1);
    expect(second.presets[0]).toMatchObject({ name: '新名', slot_count: 3, preset_path: '/a' });
    expect(second.enabled_preset_ids).toEqual(['online:7']);
  });

  it('without enable the key leaves the enabled ids; other entries stay', () => {
    const start = { schema_version: 2 as const, enabled_preset_ids: ['x', 'online:7'], presets: [summaryEntry(item({ key: 'x' }))] };
    const next = addOrUpdateAiPreset(start, item(), '/b', false);
    expect(next.enabled_preset_ids).toEqual(['x']);
    expect(next.presets.map((e) => e.preset_id)).toEqual(['x', 'online:7']);
  });

  it.each([
    ['no slots', { slot_count: 0, slot_max_chars: [5] }, NO_TEXT_SLOTS],
    ['slots without capacities', { slot_count: 2, slot_max_chars: [0] }, NO_SLOT_LIMITS],
    ['accepted', { slot_count: 2, slot_max_chars: [5, 6] }, null],
  ])('acceptance: %s', (_name, analysis, expected) => {
    expect(acceptanceError(item({ analysis }))).toBe(expected);
  });
});

describe('relocation onto the install folder', () => {
  it.each([
    ['a web cover becomes "{path}/{folderName}.jpeg"', item({ coverPath: 'https://h/c.png', previewPath: 'http://h/p.mov' }), '/data/presets/yellow/', ['/data/presets/yellow/', '/data/presets/yellow/yellow.jpeg', '/data/presets/yellow/yellow.mp4']],
    ['backslash paths joined with a backslash', item({ coverPath: 'https://h/c.png' }), 'C:\\p\\yellow\\', ['C:\\p\\yellow\\', 'C:\\p\\yellow\\yellow.jpeg', '']],
    ['the name when there is no folderName', item({ folderName: '', coverPath: 'https://h/c' }), '/d', ['/d', '/d/黄字.jpeg', '']],
    ['local covers are kept', item({ coverPath: '/own/c.png' }), '/d', ['/d', '/own/c.png', '']],
  ])('%s', (_name, record, path, [folder, cover, preview]) => {
    const moved = relocateOntoFolder(record, path);
    expect([moved.folderPath, moved.coverPath, moved.previewPath]).toEqual([folder, cover, preview]);
  });

  it('leaves other sources and an empty path alone', () => {
    const builtin = item({ source: 'builtin', coverPath: 'https://h/c' });
    expect(relocateOntoFolder(builtin, '/d')).toBe(builtin);
    const online = item({ coverPath: 'https://h/c' });
    expect(relocateOntoFolder(online, '')).toBe(online);
  });
});

describe('favourites changes', () => {
  it('the heart adds to the default group with the relocated entry and removes from every group', () => {
    const added = addFavorite(emptyFavoriteIndex(1), item({ coverPath: 'https://h/c' }), '/cache/yellow', NOW);
    expect(added.groups[0]).toMatchObject({ preset_ids: ['online:7'], updated_at: NOW });
    expect(added.presets[0]).toMatchObject({ preset_path: '/cache/yellow', cover_path: '/cache/yellow/yellow.jpeg', favorite_group_ids: ['default'] });
    const twice = addFavorite(added, item(), '/cache/yellow', NOW);
    expect(twice.groups[0].preset_ids).toEqual(['online:7']);
    const removed = removeFavorite({ ...twice, groups: [...twice.groups, { id: 'g2', name: 'G', preset_ids: ['online:7', 'b'], created_at: 1, updated_at: 1 }] }, 'online:7', NOW + 1);
    expect(removed.presets).toEqual([]);
    expect(removed.groups.map((g) => [g.preset_ids, g.updated_at])).toEqual([[[], NOW + 1], [['b'], NOW + 1]]);
  });

  it('without groups the empty index group is used', () => {
    const added = addFavorite({ ...emptyFavoriteIndex(1), groups: [] }, item({ source: 'builtin', key: 'builtin:x' }), '', NOW);
    expect(added.groups).toHaveLength(1);
    expect(added.groups[0].preset_ids).toEqual(['builtin:x']);
  });

  it('the menu add merges with an existing entry and keeps its groups', () => {
    const start = addFavorite(emptyFavoriteIndex(1), item(), '/old', NOW);
    start.presets[0].favorite_group_ids = ['other'];
    const merged = mergeFavorite(start, item({ name: '新' }), '', NOW);
    expect(merged.presets).toHaveLength(1);
    expect(merged.presets[0]).toMatchObject({ name: '新', preset_path: '/old', favorite_group_ids: ['other', 'default'] });
    expect(mergeFavorite(start, item(), '/new', NOW).presets[0].preset_path).toBe('/new');
  });

  it('an install moves every entry of the key onto the folder', () => {
    const start = addFavorite(emptyFavoriteIndex(1), item(), '', NOW);
    const moved = moveFavoritePaths(start, item({ coverPath: 'https://h/c', previewPath: '' }), '/f');
    expect(moved.presets[0]).toMatchObject({ preset_path: '/f', cover_path: '/f/yellow.jpeg' });
    expect(moveFavoritePaths(start, item({ key: 'other' }), '/f')).toBe(start);
  });
});

describe('menu position and import paths', () => {
  it.each([
    ['in the open', { x: 100, y: 100 }, false, { left: 100, top: 100 }],
    ['near the right edge', { x: 600, y: 100 }, false, { left: 660 - 220 - 8, top: 100 }],
    ['near the bottom, other items assumed 160 high', { x: 10, y: 640 }, false, { left: 10, top: 655 - 160 - 8 }],
    ['near the bottom, local items assumed 310 high', { x: 10, y: 640 }, true, { left: 10, top: 655 - 310 - 8 }],
  ])('%s', (_name, pointer, local, expected) => {
    expect(presetMenuPosition(pointer, { width: 660, height: 655 }, local)).toEqual(expected);
  });

  it.each([
    ['quotes and blanks cleaned', ['  "/a/b.zip"  ', '/c', '""', '   ', null, 5], ['/a/b.zip', '/c', '5']],
    ['only one quote each side', ['""/x""'], ['"/x"']],
    ['none left', ['', '  ', '""'], []],
  ])('import paths: %s', (_name, input, expected) => {
    expect(cleanImportPaths(input)).toEqual(expected);
  });

  it.each([
    ['/a/b/My.zip', 'My.zip'],
    ['C:\\x\\Folder\\', 'Folder'],
    ['', '未命名预设'],
  ])('import row name of %j', (path, expected) => {
    expect(importRowName(path)).toBe(expected);
  });
});
