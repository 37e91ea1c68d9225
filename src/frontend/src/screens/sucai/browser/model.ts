// The results browser's arithmetic: which library a search covers, the key that tells a new
// search from a refresh of the shown one, the page range and the small texts of the grid.
import { idOf, type SucaiLibrary } from '../../../sucai/snapshot';
import type { MediaType, SucaiSearchReply } from '../../../sucai/search';

export const PAGE_SIZE = 24;

export type Scope = 'library' | 'all';

export interface CycleInput {
  // The page's own library; null on the global search page.
  pageLibrary: string | null;
  query: string;
  effectiveLibrary: string | null;
  mediaType: MediaType;
  page: number;
}

export function effectiveLibrary(
  pageLibrary: string | null,
  scope: Scope,
  libraryFilter: string,
  libraries: readonly SucaiLibrary[],
): string | null {
  if (pageLibrary) return scope === 'all' ? null : pageLibrary;
  return libraryFilter && libraries.some((library) => idOf(library) === libraryFilter) ? libraryFilter : null;
}

export function requestKey(input: CycleInput): string {
  return JSON.stringify([input.pageLibrary ?? '', input.query, input.effectiveLibrary ?? '', input.mediaType, input.page]);
}

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / PAGE_SIZE));
}

export function offsetOf(page: number): number {
  return (page - 1) * PAGE_SIZE;
}

// The page to move to when `page` lies past the results (deletions shrank them), else null.
export function pastLastPage(page: number, total: number): number | null {
  return page > 1 && offsetOf(page) >= total ? pageCount(total) : null;
}

// "m:ss" of a video's length, at least one second; nothing for a missing or zero length.
export function durationBadge(seconds: unknown): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '';
  const whole = Math.max(1, Math.round(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

export function rangeText(reply: Pick<SucaiSearchReply, 'offset' | 'total' | 'materials'>): string {
  const end = Math.min(reply.offset + reply.materials.length, reply.total);
  return `${reply.offset + 1}–${end} / ${reply.total}`;
}

export function summaryText(loading: boolean, reply: Pick<SucaiSearchReply, 'total'> | null, query: string): string {
  if (loading) return '正在查找素材…';
  if (!reply) return '';
  return `${query ? '找到 ' : '共 '}${reply.total} 个素材`;
}

export function emptyText(pageLibrary: string | null, query: string): string {
  if (query) return '没有找到相关素材，试试其他描述或关键词。';
  return pageLibrary ? '还没有已完成的素材，请先添加并分析素材。' : '输入关键词或一句文案，搜索素材画面。';
}

// The entries of the recent-search list that hold the typed text, in locale lower case.
export function matchingEntries(list: readonly string[], typed: string): string[] {
  const needle = typed.trim().toLocaleLowerCase();
  return needle ? list.filter((entry) => entry.toLocaleLowerCase().includes(needle)) : [...list];
}
