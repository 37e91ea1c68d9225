// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  bgmPill, bgmResourceCount, candidateLabel, coverPill, coverSlotText, detailRows, kindCount, matchesCoverSearch, packagingPill,
  readBgmLibrary, readCandidates, readCoverLibrary, readPackagingLibrary, timeText, type BgmLibrary, type PackagingLibrary,
} from './libraries';

describe('the player time text', () => {
  it.each([
    [0, '0:00'], [5.9, '0:05'], [65, '1:05'], [3600, '60:00'], [Number.NaN, '0:00'], [-1, '0:00'], [Number.POSITIVE_INFINITY, '0:00'],
  ])('%s s reads %s', (seconds, text) => expect(timeText(seconds)).toBe(text));
});

const pack = (id: string, enabled: boolean, songs: number, source = 'user') => ({
  package_id: id, name: id, source_type: source, enabled, resources: Array.from({ length: songs }, (_, i) => ({ bgm_ref: `${id}${i}`, name: `${id}${i}` })),
});

describe('the music pill and summary', () => {
  it.each([
    ['before loading', null, '管理', false, 0],
    ['an empty library', { items: [], resource_packages: [] }, '管理', false, 0],
    ['songs only', { items: [{ bgm_id: 'a' }, { bgm_id: 'b' }], resource_packages: [] }, '2 首', true, 0],
    ['a disabled package counts in the summary only', { items: [{ bgm_id: 'a' }], resource_packages: [pack('on', true, 3), pack('off', false, 4)] }, '4 首', true, 7],
    ['every package disabled, no songs', { items: [], resource_packages: [pack('off', false, 4, 'builtin')] }, '已停用', false, 4],
  ] as const)('%s', (_name, library, label, ok, resources) => {
    expect(bgmPill(library as unknown as BgmLibrary | null)).toEqual({ label, ok });
    if (library) expect(bgmResourceCount(library as unknown as BgmLibrary)).toBe(resources);
  });
});

const packaging: PackagingLibrary = readPackagingLibrary({
  packages: [
    { package_id: 'b', name: '默认', source_type: 'builtin', enabled: false, counts: { sound: 2, sticker: 'x' },
      resources: [{ resource_ref: 'b1', kind: 'sound', name: '叮', enabled: true }] },
    { package_id: 'u', name: '我的', source_type: 'user', enabled: true, counts: { flower_text: 1 },
      resources: [{ resource_ref: 'u1', kind: 'flower_text', name: '花', enabled: false }, { resource_ref: 'u2', kind: 'sound', name: '嗖', enabled: true }] },
  ],
});

describe('the packaging pill, counts and details', () => {
  it.each([
    ['before loading', null, '管理', false],
    ['no packages', { packages: [] }, '管理', false],
    ['one of two enabled', packaging, '2 个包', true],
    ['all disabled', { packages: [{ package_id: 'x', enabled: false }] }, '1 个包', false],
  ] as const)('%s', (_name, library, label, ok) => expect(packagingPill(library as unknown as PackagingLibrary | null)).toEqual({ label, ok }));

  it('reads absent or odd counts as 0', () => {
    const [builtin] = packaging.packages!;
    expect([kindCount(builtin, 'sound'), kindCount(builtin, 'sticker'), kindCount(builtin, 'transition')]).toEqual([2, 0, 0]);
  });

  it.each([
    ['all', ['u1', 'u2']], ['sound', ['u2']], ['flower_text', ['u1']], ['transition', []],
  ] as const)('tab %s shows the enabled packages\' resources', (tab, refs) => {
    expect(detailRows(packaging, tab).map((row) => row.resource.resource_ref)).toEqual(refs);
  });

  it('shows nothing when every package is disabled', () => {
    const off = { packages: packaging.packages!.map((item) => ({ ...item, enabled: false })) };
    expect(detailRows(off, 'all')).toEqual([]);
  });
});

describe('cover library', () => {
  const library = readCoverLibrary({
    default_template_id: 'b',
    templates: [
      { template_id: 'a', name: '单行标题', groups: [{ text_slots: [{ max_chars: 8 }, { max_chars: 12 }] }] },
      { template_id: 'b', name: '' },
    ],
  });
  it.each([
    ['before reading', null, '管理', false],
    ['default named by id when nameless', library, 'b', true],
    ['default with a name', { ...library, default_template_id: 'a' }, '单行标题', true],
    ['no default', { ...library, default_template_id: '' }, '不使用', false],
    ['default missing from the library', { ...library, default_template_id: 'gone' }, '不使用', true],
  ] as const)('pill: %s', (_name, value, label, ok) => expect(coverPill(value)).toEqual({ label, ok }));

  it('searches name and id, and lists the first group\'s slots', () => {
    const [a] = library.templates!;
    expect([matchesCoverSearch(a, ' 单行 '), matchesCoverSearch(a, 'A'), matchesCoverSearch(a, 'zz')]).toEqual([true, true, false]);
    expect(coverSlotText(a)).toBe('文字1 ≤8字 · 文字2 ≤12字');
    expect(coverSlotText(library.templates![1])).toBe('');
  });
});

describe('answers from the backend', () => {
  it('reads candidates and music libraries defensively', () => {
    expect(readCandidates({ presets: [{ folder_path: '/p', name: '', folder_name: 'p' }, { folder_path: '' }, 'x'] }).map(candidateLabel)).toEqual(['p']);
    expect(readCandidates(null)).toEqual([]);
    expect(readBgmLibrary({ items: 'x', resource_packages: [{ package_id: 'k', resources: null }] })).toEqual({ items: [], resource_packages: [{ package_id: 'k', resources: [] }] });
  });
});
