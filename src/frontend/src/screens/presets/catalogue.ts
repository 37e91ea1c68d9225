// The online catalogue's page queries and the in-memory page cache: 30 pages for 30 minutes, the
// least recently used page leaving first, so switching filters back and forth does not refetch.
import type { PresetPage, PresetPageQuery, PresetSort } from '../../service/endpoints';

export const PAGE_SIZE = 50;
export const PAGE_CACHE_LIMIT = 30;
export const PAGE_CACHE_MS = 30 * 60 * 1000;
// Catalogue and filter-option requests end after this long unless a test lowers it.
export const CATALOGUE_LIMIT_MS = 15_000;

export const FILTERS = ['全部', '默认', 'AI剪辑'] as const;
export const SORTS = ['推荐排序', '热门下载', '最新上线', '按名称'] as const;
export type PresetFilter = (typeof FILTERS)[number];
export type PresetSortLabel = (typeof SORTS)[number];

export interface CatalogueSelection {
  filter: string;
  sort: string;
  query: string;
  topics: readonly string[];
  tags: readonly string[];
}

export function sortValue(sort: string): PresetSort {
  if (sort === '热门下载') return 'hot';
  if (sort === '按名称') return 'name';
  return 'latest';
}

export function pageQuery(page: number, selection: CatalogueSelection): PresetPageQuery {
  const query: PresetPageQuery = { page, sort: sortValue(selection.sort) };
  if (selection.filter === 'AI剪辑') query.aiEditingReady = true;
  const keyword = selection.query.trim();
  if (keyword) query.keyword = keyword;
  if (selection.topics.length) query.topicIds = [...selection.topics];
  if (selection.tags.length) query.tags = [...selection.tags];
  return query;
}

export function pageCacheKey(page: number, selection: CatalogueSelection): string {
  return JSON.stringify({
    page,
    filter: selection.filter,
    sort: selection.sort,
    query: selection.query.trim(),
    topics: [...selection.topics].sort(),
    tags: [...selection.tags].sort(),
  });
}

export const EMPTY_PAGE: PresetPage = { presets: [], pagination: { page: 1, page_size: PAGE_SIZE, total: 0 } };

export function createPageCache(now: () => number) {
  // Map order is the recency order: the first entry is the least recently used.
  const entries = new Map<string, { page: PresetPage; storedAt: number }>();
  return {
    get(key: string): PresetPage | null {
      const entry = entries.get(key);
      if (!entry) return null;
      entries.delete(key);
      if (now() - entry.storedAt > PAGE_CACHE_MS) return null;
      entries.set(key, entry);
      return entry.page;
    },
    put(key: string, page: PresetPage): void {
      entries.delete(key);
      entries.set(key, { page, storedAt: now() });
      while (entries.size > PAGE_CACHE_LIMIT) entries.delete(entries.keys().next().value as string);
    },
    clear(): void {
      entries.clear();
    },
    size: (): number => entries.size,
  };
}

export type PageCache = ReturnType<typeof createPageCache>;

export function hasMorePages(page: PresetPage | null, filter: string, onlineTab: boolean): boolean {
  if (!onlineTab || filter === '默认' || !page) return false;
  const { page: number = 1, page_size: size = PAGE_SIZE, total = 0 } = page.pagination ?? {};
  return Number(number) * Number(size) < Number(total);
}
