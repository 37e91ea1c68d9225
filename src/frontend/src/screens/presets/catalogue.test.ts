// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { createPageCache, hasMorePages, PAGE_CACHE_MS, pageCacheKey, pageQuery, sortValue, type CatalogueSelection } from './catalogue';
import type { PresetPage } from '../../service/endpoints';

const selection = (fields: Partial<CatalogueSelection> = {}): CatalogueSelection => ({ filter: '全部', sort: '推荐排序', query: '', topics: [], tags: [], ...fields });
const page = (n: number): PresetPage => ({ presets: [{ id: n }], pagination: { page: n, page_size: 50, total: 500 } });

describe('page query', () => {
  it.each([
    ['推荐排序', 'latest'],
    ['最新上线', 'latest'],
    ['热门下载', 'hot'],
    ['按名称', 'name'],
  ])('%s sends sort %s', (sort, expected) => {
    expect(sortValue(sort)).toBe(expected);
  });

  it('carries only what is set', () => {
    expect(pageQuery(1, selection())).toEqual({ page: 1, sort: 'latest' });
    expect(pageQuery(2, selection({ filter: 'AI剪辑', query: '  口播 ', topics: ['3', '1'], tags: ['a'] }))).toEqual({
      page: 2,
      sort: 'latest',
      aiEditingReady: true,
      keyword: '口播',
      topicIds: ['3', '1'],
      tags: ['a'],
    });
  });

  it('keys pages the same whatever order topics and tags were picked in', () => {
    expect(pageCacheKey(1, selection({ topics: ['2', '1'], tags: ['b', 'a'], query: ' q ' }))).toBe(
      pageCacheKey(1, selection({ topics: ['1', '2'], tags: ['a', 'b'], query: 'q' })),
    );
    expect(pageCacheKey(1, selection({ sort: '推荐排序' }))).not.toBe(pageCacheKey(1, selection({ sort: '最新上线' })));
  });
});

describe('page cache', () => {
  it('evicts the least recently used page at the 31st distinct query', () => {
    let now = 0;
    const cache = createPageCache(() => now);
    for (let n = 1; n <= 30; n += 1) cache.put(`k${n}`, page(n));
    expect(cache.get('k1')).toEqual(page(1));
    cache.put('k31', page(31));
    expect(cache.size()).toBe(30);
    expect(cache.get('k2')).toBeNull();
    expect(cache.get('k1')).toEqual(page(1));
    expect(cache.get('k31')).toEqual(page(31));
  });

  it('storing a key again replaces it without growing', () => {
    const cache = createPageCache(() => 0);
    cache.put('a', page(1));
    cache.put('a', page(2));
    expect(cache.size()).toBe(1);
    expect(cache.get('a')).toEqual(page(2));
  });

  it('drops a page older than 30 minutes', () => {
    let now = 1000;
    const cache = createPageCache(() => now);
    cache.put('a', page(1));
    now += PAGE_CACHE_MS;
    expect(cache.get('a')).toEqual(page(1));
    now += 1;
    expect(cache.get('a')).toBeNull();
    expect(cache.size()).toBe(0);
  });
});

describe('more pages', () => {
  it.each([
    ['more to come', page(1), '全部', true, true],
    ['last page', { presets: [], pagination: { page: 10, page_size: 50, total: 500 } }, '全部', true, false],
    ['默认 never pages', page(1), '默认', true, false],
    ['favourites tab', page(1), '全部', false, false],
    ['no pagination', { presets: [] }, '全部', true, false],
  ])('%s', (_name, current, filter, onlineTab, expected) => {
    expect(hasMorePages(current as PresetPage, filter, onlineTab)).toBe(expected);
  });
});
