// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  actionOf,
  badgeOf,
  categoryMapOf,
  findInstalledPresetPath,
  fromCatalogue,
  fromCatalogueEntry,
  fromScanEntry,
  inAppPresetCache,
  installedPresetKeys,
  isInstalled,
  normalizeScan,
  type PresetRecord,
} from './presetRecord';

const categories = categoryMapOf([
  { id: 'c1', name: '口播' },
  { id: 2, name: '访谈' },
]);
const online = (fields: Record<string, unknown>): PresetRecord => fromCatalogueEntry({ id: 7, slug: 's7', name: 'N', ...fields }, categories)!;

describe('catalogue entry mapping', () => {
  it.each([
    ['id makes the key', {}, { key: 'online:7', folderName: 's7', name: 'N' }],
    ['slug when there is no id', { id: undefined }, { key: 'online:s7' }],
    ['name falls back to the slug', { name: '' }, { name: 's7' }],
    ['snake case first', { cover_url: 'a', coverUrl: 'b', preview_url: 'p', size_bytes: 3, download_count: 9 }, { coverPath: 'a', previewPath: 'p', sizeBytes: 3, downloadCount: 9 }],
    ['camel case fallbacks', { coverUrl: 'b', previewUrl: 'q', sizeBytes: 4, downloadCount: 5, aiEditingReady: true }, { coverPath: 'b', previewPath: 'q', sizeBytes: 4, downloadCount: 5, aiEditingReady: true }],
    ['download count defaults to 0', {}, { downloadCount: 0, aiEditingReady: false }],
    ['category from the options map', { category_ids: [' x ', 'c1', 'x', ''] }, { categoryIds: ['x', 'c1'], category: '口播' }],
    ['numeric ids match the map as text', { categoryIds: [2] }, { categoryIds: ['2'], category: '访谈' }],
    ['unknown ids give the first id', { category_ids: ['zz'] }, { category: 'zz' }],
    ['no ids give default and the general category', { category_ids: [] }, { categoryIds: ['default'], category: '通用口播' }],
    ['only blank ids', { category_ids: [' ', ''] }, { categoryIds: ['default'], category: '通用口播' }],
    ['a number for category_ids reads as none', { category_ids: 5 }, { categoryIds: ['default'], category: '通用口播' }],
    ['status update from latest', { category_ids: ['latest'], status: 'published' }, { status: 'update' }],
    ['status update from 最新', { tags: ['最新'] }, { status: 'update' }],
    ['status update from 上新', { tags: ['上新'] }, { status: 'update' }],
    ['ordinary status kept', { status: 'published' }, { status: 'published' }],
    ['hidden tags leave the display tags only', { tags: ['竖屏', '口播', '免费'] }, { tags: ['口播'], filterTags: ['竖屏', '口播', '免费'] }],
    ['tags given as a text read as none', { tags: '竖屏' }, { tags: [], filterTags: [] }],
    ['published_at first, whole seconds', { published_at: '2024-01-02T03:04:05.900Z', updated_at: '2020-01-01' }, { updatedAt: 1704164645 }],
    ['updated_at next', { updated_at: '2024-01-02T03:04:05Z' }, { updatedAt: 1704164645 }],
    ['subtitle fields default', {}, { subtitlePosition: 'unspecified', subtitleStyleType: 'unspecified' }],
    ['subtitle field from camel case', { subtitlePosition: 'top' }, { subtitlePosition: 'top' }],
    ['subtitle field from analysis', { analysis: { subtitle_position: 'mid', subtitle_style_type: 'bold' } }, { subtitlePosition: 'mid', subtitleStyleType: 'bold' }],
    ['subtitle field from manifest_json', { manifest_json: { analysis: { subtitle_position: 'low' } } }, { subtitlePosition: 'low', analysis: { subtitle_position: 'low' } }],
    ['subtitle field from manifestJson', { manifestJson: { analysis: { subtitle_style_type: 'x' } } }, { subtitleStyleType: 'x', analysis: { subtitle_style_type: 'x' } }],
  ])('%s', (_name, fields, expected) => {
    expect(online(fields)).toMatchObject(expected);
  });

  it('leaves updatedAt out when no date parses', () => {
    expect('updatedAt' in online({ published_at: 'yesterday', updated_at: {}, created_at: null })).toBe(false);
  });

  it('drops drafts and what is no object', () => {
    const list = fromCatalogue([{ id: 1, status: 'draft' }, null, 'x', { id: 2 }], categories);
    expect(list.map((item) => item.key)).toEqual(['online:2']);
    expect(fromCatalogue('nope', categories)).toEqual([]);
  });
});

describe('scan entry mapping', () => {
  it.each([
    ['local with id', 'local', { id: 'a', name: 'A', folder_name: 'fa', folder_path: '/p/fa', category_id: 'k', category_name: '分类', tags: ['竖屏'] }, { key: 'local:a', status: 'local', category: '分类', categoryIds: ['k'], tags: ['竖屏'], filterTags: ['竖屏'] }],
    ['null id falls back to the folder path', 'local', { id: null, folder_path: '/p/fb' }, { key: 'local:/p/fb', category: '', categoryIds: ['default'], tags: [] }],
    ['built-in', 'builtin', { id: 'b', cover_path: '/r/c.jpg', preview_path: '/r/p.mp4' }, { key: 'builtin:b', source: 'builtin', coverPath: '/r/c.jpg', previewPath: '/r/p.mp4' }],
  ] as const)('%s', (_name, source, entry, expected) => {
    expect(fromScanEntry(entry, source)).toMatchObject(expected);
  });

  it('reads a scan result and never throws on a malformed one', () => {
    expect(normalizeScan({ preset_dir: '/d', exists: true, presets: [{ id: 'a' }, 3], warnings: ['w', 4] }, 'local')).toMatchObject({
      presetDir: '/d',
      exists: true,
      warnings: ['w'],
      presets: [{ key: 'local:a' }],
    });
    expect(normalizeScan(null, 'builtin')).toMatchObject({ presets: [], warnings: [] });
  });
});

describe('application preset cache', () => {
  it.each([
    ['/home/u/.local/share/com.molan.tevani/presets/abc', true],
    ['C:\\Users\\u\\AppData\\Roaming\\COM.MOLAN.TEVANI\\Presets\\abc', true],
    ['/x/com.molan.tevani/presets/downloads/abc', false],
    ['/x/com.molan.tevani/presets/imports\\abc', false],
    ['/x/com.molan.tevani/presets/share_uploads/abc', false],
    ['/x/com.molan.tevani/presets/downloadsX/abc', true],
    ['/x/com.molan.tevani/ai-presets/abc', false],
    ['/x/JianyingPro/Combination/Presets/abc', false],
  ])('%s → %s', (path, expected) => {
    expect(inAppPresetCache(path)).toBe(expected);
  });
});

describe('installed-path lookup', () => {
  const cache = '/d/com.molan.tevani/presets/s7';
  const local = fromScanEntry({ id: 'L1', name: '名', folder_name: 'dir1', folder_path: '/j/dir1' }, 'local')!;
  const builtin = (fields: Record<string, unknown>) => fromScanEntry({ id: 'b1', folder_name: 'dir1', ...fields }, 'builtin')!;

  it.each([
    ['online by key', online({}), { 'online:7': cache }, cache],
    ['online by folder name', online({}), { s7: cache }, cache],
    ['online outside the cache is not installed', online({}), { s7: '/j/other' }, ''],
    ['online with nothing mapped', online({}), {}, ''],
  ])('%s', (_name, record, paths, expected) => {
    expect(findInstalledPresetPath(record, paths, [local])).toBe(expected);
  });

  it('finds other items by their own path, else by a local namesake', () => {
    expect(findInstalledPresetPath(builtin({ folder_path: '/r/b1' }), {}, [local])).toBe('/r/b1');
    expect(findInstalledPresetPath(builtin({ folder_path: '' }), {}, [local])).toBe('/j/dir1');
    expect(findInstalledPresetPath(builtin({ folder_path: '', folder_name: 'zz', id: 'L1' }), {}, [local])).toBe('/j/dir1');
    expect(findInstalledPresetPath(builtin({ folder_path: '', folder_name: 'zz', id: 'q' }), {}, [local])).toBe('');
  });

  it('counts built-ins installed by id or folder name, never local items', () => {
    const keys = installedPresetKeys([local]);
    expect([...keys].sort()).toEqual(['L1', 'dir1']);
    expect(isInstalled(builtin({ id: 'x' }), {}, [local], keys)).toBe(true);
    expect(isInstalled(builtin({ folder_name: 'x' }), {}, [local], keys)).toBe(false);
    expect(isInstalled(local, {}, [local], keys)).toBe(false);
    expect(isInstalled(online({}), { s7: cache }, [local], keys)).toBe(true);
  });
});

describe('badge and action', () => {
  const local = fromScanEntry({ id: 'a' }, 'local')!;
  const builtin = fromScanEntry({ id: 'b' }, 'builtin')!;
  it.each([
    ['local', local, false, false, false, '本地', 'badge blue', '管理', 'ghost-button', false],
    ['built-in', builtin, false, false, false, '默认', 'badge free', '安装', 'install-button', false],
    ['new online', online({ tags: ['上新'] }), false, false, false, '上新', 'badge free', '安装', 'install-button', false],
    ['installed online', online({}), true, false, false, '免费', 'badge free', '已安装', 'disabled-button', true],
    ['installing', online({}), false, true, true, '免费', 'badge free', '安装中', 'disabled-button', true],
    ['gate busy', online({}), false, false, true, '免费', 'badge free', '安装', 'install-button', true],
  ])('%s', (_name, record, installed, installing, busy, badge, badgeClass, label, className, disabled) => {
    expect(badgeOf(record)).toEqual({ text: badge, className: badgeClass });
    expect(actionOf(record, installed, installing, busy)).toEqual({ label, className, disabled });
  });
});
