// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { SucaiLibrary } from '../../../sucai/snapshot';
import { durationBadge, effectiveLibrary, matchingEntries, pageCount, pastLastPage, rangeText, requestKey, summaryText } from './model';

const LIBRARIES = [{ id: 'lib-a', name: 'A', root_path: '/a' }, { id: 'lib-b', name: 'B', root_path: '/b' }] as SucaiLibrary[];

describe('duration badge', () => {
  it.each([
    [0.4, '0:01'],
    [125.6, '2:06'],
    [59.5, '1:00'],
    [3600, '60:00'],
    [0, ''],
    [undefined, ''],
    [null, ''],
    [Number.NaN, ''],
  ])('%s s → "%s"', (seconds, badge) => {
    expect(durationBadge(seconds)).toBe(badge);
  });
});

describe('effective library', () => {
  it.each([
    ['a library page', 'lib-a', 'library', '', 'lib-a'],
    ['a library page searching all', 'lib-a', 'all', '', null],
    ['the global page', null, 'library', '', null],
    ['the global page with a listed filter', null, 'library', 'lib-b', 'lib-b'],
    ['the global page with a vanished filter', null, 'library', 'lib-x', null],
  ] as const)('%s', (_name, page, scope, filter, expected) => {
    expect(effectiveLibrary(page, scope, filter, LIBRARIES)).toBe(expected);
  });
});

describe('pages', () => {
  it.each([
    [3, 60, null],
    [3, 48, 2],
    [3, 40, 2],
    [2, 0, 1],
    [1, 0, null],
    [5, 97, null],
  ])('page %d with %d results moves to %s', (page, total, expected) => {
    expect(pastLastPage(page, total)).toBe(expected);
  });

  it.each([[0, 1], [24, 1], [25, 2], [100000, 4167]])('%d results make %d pages', (total, pages) => {
    expect(pageCount(total)).toBe(pages);
  });

  it('gives the range and the summary', () => {
    expect(rangeText({ offset: 48, total: 60, materials: new Array(12).fill({}) })).toBe('49–60 / 60');
    expect(summaryText(false, { total: 60 }, '海边')).toBe('找到 60 个素材');
    expect(summaryText(false, { total: 60 }, '')).toBe('共 60 个素材');
    expect(summaryText(true, { total: 60 }, '')).toBe('正在查找素材…');
    expect(summaryText(false, null, '')).toBe('');
  });

  it('tells every asked-for part apart in the request key', () => {
    const base = { pageLibrary: 'lib-a', query: '海边', effectiveLibrary: 'lib-a', mediaType: '' as const, page: 1 };
    const keys = new Set([
      requestKey(base),
      requestKey({ ...base, pageLibrary: null }),
      requestKey({ ...base, query: '海' }),
      requestKey({ ...base, effectiveLibrary: null }),
      requestKey({ ...base, mediaType: 'video' }),
      requestKey({ ...base, page: 2 }),
    ]);
    expect(keys.size).toBe(6);
    expect(requestKey({ ...base })).toBe(requestKey(base));
  });
});

describe('recent-search filter', () => {
  it.each([
    ['', ['海边日落', 'City', '城市']],
    [' city ', ['City']],
    ['CITY', ['City']],
    ['海', ['海边日落']],
    ['无', []],
  ])('"%s"', (typed, expected) => {
    expect(matchingEntries(['海边日落', 'City', '城市'], typed)).toEqual(expected);
  });
});
