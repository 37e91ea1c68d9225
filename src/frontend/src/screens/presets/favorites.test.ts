// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { emptyFavoriteIndex, favoriteItems, indexFromLegacyList, normalizeFavoriteIndex, stripVanishedPaths, type FavoriteIndex } from './favorites';
import { fromCatalogueEntry, fromScanEntry } from './presetRecord';

const NOW = 1_700_000_000_000;
const group = (fields: Record<string, unknown>) => ({ id: 'g', name: 'G', preset_ids: [], created_at: 5, updated_at: 6, ...fields });

describe('favourites index normalising', () => {
  it.each([
    ['not an object', 'x'],
    ['an array', []],
    ['null', null],
  ])('%s gives the empty index', (_name, value) => {
    expect(normalizeFavoriteIndex(value, NOW)).toEqual(emptyFavoriteIndex(NOW));
  });

  it('keeps groups with a string id and name only, the empty group when none is left', () => {
    const index = normalizeFavoriteIndex({ groups: [group({ id: 3 }), group({ name: null }), 'x'] }, NOW);
    expect(index.groups).toEqual(emptyFavoriteIndex(NOW).groups);
    expect(index.default_group_id).toBe('default');
  });

  it('cleans preset ids and turns missing or zero times into now', () => {
    const index = normalizeFavoriteIndex({ groups: [group({ preset_ids: ['a', '', 4, 'b'], created_at: 0, updated_at: '12' })] }, NOW);
    expect(index.groups).toEqual([{ id: 'g', name: 'G', preset_ids: ['a', 'b'], created_at: NOW, updated_at: 12 }]);
  });

  it.each([
    ['the named default group', { default_group_id: 'h', groups: [group({}), group({ id: 'h' })] }, 'h'],
    ['"default" when the name is empty', { default_group_id: '', groups: [group({}), group({ id: 'default' })] }, 'default'],
    ['the first group when the named one is missing', { default_group_id: 'zz', groups: [group({}), group({ id: 'h' })] }, 'g'],
    ['the empty index group without groups', { default_group_id: 'zz' }, 'default'],
  ])('default group: %s', (_name, value, expected) => {
    const index = normalizeFavoriteIndex({ ...value, presets: [{ preset_id: 'online:1' }] }, NOW);
    expect(index.default_group_id).toBe(expected);
    expect(index.presets[0].favorite_group_ids).toEqual([expected]);
  });

  it('normalises entries and drops those without a preset_id', () => {
    const index = normalizeFavoriteIndex(
      {
        presets: [
          { name: 'no id' },
          { preset_id: '' },
          { preset_id: 5 },
          {
            preset_id: 'online:9',
            slot_count: 'x',
            duration_ms: '1500',
            slot_max_chars: [0, 8, 'a', '12'],
            tags: ['a', '', 3],
            ai_editing_ready: 'yes',
            category_ids: [' c ', 'c'],
            favorite_group_ids: ['', 'g'],
            preset_path: '/p',
            style_level: '02',
          },
        ],
      },
      NOW,
    );
    expect(index.presets).toEqual([
      {
        preset_id: 'online:9',
        name: 'online:9',
        slot_count: 0,
        duration_ms: 1500,
        slot_max_chars: [8, 12],
        tags: ['a'],
        ai_editing_ready: false,
        category_ids: ['c'],
        subtitle_position: 'unspecified',
        subtitle_style_type: 'unspecified',
        favorite_group_ids: ['g'],
        preset_path: '/p',
        style_level: '02',
      },
    ]);
  });

  it('turns the older list into the default group with minimal entries', () => {
    const index = indexFromLegacyList(['online:1', 'local:/p/x'], NOW);
    expect(index.groups[0]).toMatchObject({ id: 'default', name: '默认收藏', preset_ids: ['online:1', 'local:/p/x'] });
    expect(index.presets[1]).toEqual({
      preset_id: 'local:/p/x',
      name: 'local:/p/x',
      slot_count: 0,
      slot_max_chars: [],
      duration_ms: 0,
      tags: [],
      ai_editing_ready: false,
      category_ids: ['default'],
      subtitle_position: 'unspecified',
      subtitle_style_type: 'unspecified',
      favorite_group_ids: ['default'],
    });
  });
});

describe('favourite items', () => {
  const index = (presets: unknown[]): FavoriteIndex => normalizeFavoriteIndex({ presets }, NOW);
  const live = fromCatalogueEntry(
    { id: 7, slug: 's7', name: '实时名', category_ids: ['c'], cover_url: 'http://x/c.jpg', tags: ['口播'], ai_editing_ready: false, analysis: { slot_count: 1, extra: true } },
    new Map([['c', '访谈']]),
  )!;

  it.each([
    ['local', 'local:/p/a', { source: 'local', id: '/p/a', folderName: '/p/a', status: 'local' }],
    ['built-in', 'builtin:b', { source: 'builtin', id: 'b' }],
    ['online', 'online:7', { source: 'online', id: '7' }],
    ['no prefix', 'plain', { source: 'online', id: 'plain', name: 'plain' }],
  ])('%s favourite stands alone', (_name, presetId, expected) => {
    expect(favoriteItems(index([{ preset_id: presetId }]), [])[0]).toMatchObject({ key: presetId, category: '我的收藏', ...expected });
  });

  it('takes the live name and category with the favourite’s own paths', () => {
    const [item] = favoriteItems(
      index([{ preset_id: 'online:7', name: '旧名', preset_path: '/d/p', cover_path: '/d/c.jpg', slot_count: 3, ai_editing_ready: true, subtitle_position: 'top' }]),
      [live],
    );
    expect(item).toMatchObject({
      name: '实时名',
      category: '访谈',
      folderPath: '/d/p',
      coverPath: '/d/c.jpg',
      tags: ['口播'],
      aiEditingReady: true,
      subtitlePosition: 'top',
      subtitleStyleType: 'unspecified',
      analysis: { slot_count: 3, extra: true },
    });
  });

  it('keeps live paths and tags where the favourite has none', () => {
    const [item] = favoriteItems(index([{ preset_id: 'online:7' }]), [live]);
    expect(item).toMatchObject({ coverPath: 'http://x/c.jpg', tags: ['口播'], filterTags: ['口播'] });
  });

  it('merges a local favourite with its scan entry', () => {
    const local = fromScanEntry({ id: 'L', name: '本地名', folder_path: '/j/L' }, 'local')!;
    expect(favoriteItems(index([{ preset_id: 'local:L' }]), [local])[0]).toMatchObject({ name: '本地名', folderPath: '/j/L', source: 'local' });
  });
});

describe('online-cache refresh of favourites', () => {
  const cacheDir = '/d/com.molan.tevani/presets';
  const base = normalizeFavoriteIndex(
    {
      presets: [
        { preset_id: 'online:gone', preset_path: `${cacheDir}/gone`, cover_path: 'c', preview_path: 'p' },
        { preset_id: 'online:kept', preset_path: `${cacheDir}/kept`, cover_path: 'c' },
        { preset_id: 'online:outside', preset_path: '/j/outside', cover_path: 'c' },
        { preset_id: 'local:x', preset_path: `${cacheDir}/x`, cover_path: 'c' },
      ],
    },
    NOW,
  );

  it('strips the paths of vanished cache folders and keeps the entries', () => {
    const next = stripVanishedPaths(base, { kept: `${cacheDir}/kept` });
    expect(next.presets.map((entry) => [entry.preset_id, entry.preset_path ?? null, entry.cover_path ?? null])).toEqual([
      ['online:gone', null, null],
      ['online:kept', `${cacheDir}/kept`, 'c'],
      ['online:outside', '/j/outside', 'c'],
      ['local:x', `${cacheDir}/x`, 'c'],
    ]);
    expect('preview_path' in next.presets[0]).toBe(false);
  });

  it('returns the same index when nothing vanished', () => {
    expect(stripVanishedPaths(base, { gone: `${cacheDir}/gone`, kept: `${cacheDir}/kept` })).toBe(base);
  });
});
