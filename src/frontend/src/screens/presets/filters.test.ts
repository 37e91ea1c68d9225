// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { countText, normalizeTopics, offeredFilters, pickTopic, sortPresets, topicGroups, toggleTag, visiblePresets, type ListInputs } from './filters';
import { emptyFavoriteIndex, normalizeFavoriteIndex } from './favorites';
import { fromCatalogueEntry, fromScanEntry, type PresetRecord } from './presetRecord';

const NOW = 1_700_000_000_000;
const online = (id: number, fields: Record<string, unknown> = {}) => fromCatalogueEntry({ id, slug: `s${id}`, name: `在线${id}`, ...fields }, new Map())!;
const builtin = (id: string, fields: Record<string, unknown> = {}) => fromScanEntry({ id, name: `内置${id}`, folder_name: id, ...fields }, 'builtin')!;
const local = (id: string, fields: Record<string, unknown> = {}) => fromScanEntry({ id, name: `本地${id}`, folder_name: id, folder_path: `/j/${id}`, ...fields }, 'local')!;

const topicList = normalizeTopics({
  topics: [
    { id: 1, name: '竖版', group_name: '画面', tags: ['竖屏'] },
    { id: 2, name: '横版', group_name: '画面', tags: ['横屏'] },
    { id: 3, name: '访谈', group_name: '', tags: ['访谈'] },
  ],
});

const inputs = (fields: Partial<ListInputs>): ListInputs => ({
  view: 'online',
  catalogue: [online(1, { tags: ['竖屏', 'Vlog'], ai_editing_ready: true }), online(2, { tags: ['横屏'] })],
  builtins: [builtin('b1', { tags: ['内置'] })],
  locals: [local('l1', { tags: ['访谈'] })],
  favorites: emptyFavoriteIndex(NOW),
  filter: '全部',
  sort: '推荐排序',
  query: '',
  topics: [],
  tags: [],
  topicList,
  ...fields,
});
const keys = (items: PresetRecord[]) => items.map((item) => item.key);

describe('visible presets', () => {
  it.each([
    ['online tab lists the catalogue then the built-ins', {}, ['online:1', 'online:2', 'builtin:b1']],
    ['默认 keeps the built-ins', { filter: '默认' }, ['builtin:b1']],
    ['AI剪辑 keeps AI-ready online items', { filter: 'AI剪辑' }, ['online:1']],
    ['local screen', { view: 'local' as const }, ['local:l1']],
    ['the category filter is the online tab’s only', { view: 'local' as const, filter: '默认' }, ['local:l1']],
    ['a topic’s hidden tag still matches', { topics: ['1'] }, ['online:1']],
    ['topics and tags are alternatives', { topics: ['1'], tags: ['横屏'] }, ['online:1', 'online:2']],
    ['a selected tag', { tags: ['内置'] }, ['builtin:b1']],
    ['search over name', { query: ' 在线2 ' }, ['online:2']],
    ['search over the category', { query: '通用口播' }, ['online:1', 'online:2']],
    ['search over hidden tags', { query: '横屏' }, ['online:2']],
    ['search over tags, case-insensitive', { query: 'vLOG' }, ['online:1']],
    ['search over folder name', { query: 'S1' }, ['online:1']],
    ['search finds nothing', { query: 'zzz' }, []],
  ])('%s', (_name, fields, expected) => {
    expect(keys(visiblePresets(inputs(fields)))).toEqual(expected);
  });

  it('favourites tab lists every favourite, merged with what is live', () => {
    const favorites = normalizeFavoriteIndex({ presets: [{ preset_id: 'local:l1', name: '旧' }, { preset_id: 'online:99', name: '下架' }] }, NOW);
    const items = visiblePresets(inputs({ view: 'favorites', favorites, filter: '默认' }));
    expect(items.map((item) => [item.key, item.name])).toEqual([
      ['local:l1', '本地l1'],
      ['online:99', '下架'],
    ]);
  });
});

describe('sorts', () => {
  const items = () => [
    online(1, { name: '项目10', updated_at: '2024-01-01', download_count: 5 }),
    online(2, { name: '项目9', updated_at: '2024-03-01', download_count: 5 }),
    online(3, { name: '项目2', download_count: 9 }),
    online(4, { name: '项目1', updated_at: '2024-03-01', download_count: 5 }),
  ];
  it.each([
    ['推荐排序', ['项目10', '项目9', '项目2', '项目1']],
    ['最新上线', ['项目1', '项目9', '项目10', '项目2']],
    ['热门下载', ['项目2', '项目1', '项目9', '项目10']],
    ['按名称', ['项目1', '项目2', '项目9', '项目10']],
  ])('%s', (sort, expected) => {
    expect(sortPresets(items(), sort).map((item) => item.name)).toEqual(expected);
  });
});

describe('filter drawer', () => {
  it('groups topics by group name, "专题" for none, in order of first appearance', () => {
    expect(topicGroups(topicList).map((group) => [group.name, group.topics.map((topic) => topic.id)])).toEqual([
      ['画面', ['1', '2']],
      ['专题', ['3']],
    ]);
  });

  it('holds at most one topic per group', () => {
    const group = topicList.slice(0, 2);
    expect(pickTopic(['1', '3'], group, '2')).toEqual(['3', '2']);
    expect(pickTopic(['1', '3'], group, null)).toEqual(['3']);
    expect(pickTopic([], group, '1')).toEqual(['1']);
  });

  it('toggles tags', () => {
    expect(toggleTag(['a'], 'b')).toEqual(['a', 'b']);
    expect(toggleTag(['a', 'b'], 'a')).toEqual(['b']);
  });

  it('offers the options’ topics and tags on the online tab, without hidden tags', () => {
    const options = { tags: ['口播', '竖屏', '10集', '2集'], topics: [{ id: 1, name: 't', tags: [] }] };
    const offered = offeredFilters('online', options, [builtin('b', { tags: ['内置', '教程', '口播'] })], [], ['选中']);
    expect(offered.topics.map((topic) => topic.id)).toEqual(['1']);
    expect(offered.tags).toEqual(['2集', '10集', '教程', '口播', '选中'].sort(new Intl.Collator('zh-Hans', { numeric: true }).compare));
    expect(offered.tags).not.toContain('竖屏');
  });

  it('offers the list’s own tags elsewhere and before the options load', () => {
    const source = [local('a', { tags: ['b', '本地', 'a'] }), local('c', { tags: ['a'] })];
    expect(offeredFilters('local', { tags: ['x'] }, [], source, [])).toEqual({ topics: [], tags: ['a', 'b'] });
    expect(offeredFilters('online', null, [], source, [])).toEqual({ topics: [], tags: ['a', 'b'] });
  });
});

describe('count text', () => {
  it.each([
    ['favorites', '全部', 3, 100, 10, '收藏 3 个'],
    ['local', '全部', 4, undefined, 0, '本地 4 个'],
    ['online', '默认', 3, 100, 0, '默认 3 个'],
    ['online', '全部', 53, 120, 50, '筛选 120 个'],
    ['online', 'AI剪辑', 3, undefined, 2, '筛选 2 个'],
  ] as const)('%s with %s', (view, filter, visible, total, count, expected) => {
    expect(countText(view, filter, visible, total, count)).toBe(expected);
  });
});
