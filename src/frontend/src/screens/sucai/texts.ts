// The material screen's texts that depend on counts and busy flags.
import { formatCount } from '../../sucai/labels';
import { countOf, textOf, type SucaiLibrary } from '../../sucai/snapshot';

export { QUERY_LIMIT as SEARCH_LIMIT } from '../../sucai/search';

export const HINTS = {
  nameMissing: '请先填写素材库名称。',
  pathsMissing: '请先选择、拖入或粘贴素材来源路径。',
  nothingDropped: '没有读取到路径，可以直接粘贴完整路径。',
  nextBatch: '上一批素材已添加，可以继续选择下一批。',
  folderMissing: '请先选择新的保存目录。',
} as const;

export const HINT_CLEAR_MS = 3600;

export function libraryCountsLine(library: SucaiLibrary): string {
  return `${formatCount(library.material_count)} 个正式素材 / ${formatCount(library.pending_source_count)} 个待整理`;
}

// "生成索引" while analysed materials wait for vectors, else "更新索引".
export function indexTitle(library: SucaiLibrary): string {
  return countOf(library.analyzed_count) > countOf(library.embedded_count) ? '生成索引' : '更新索引';
}

export function indexItemLabel(library: SucaiLibrary, busy: boolean): string {
  return busy ? '索引处理中…' : indexTitle(library);
}

export function embeddingText(library: SucaiLibrary): string {
  return countOf(library.analyzed_count) > 0
    ? '为已整理好的素材生成智能索引，方便后续匹配使用。'
    : '当前还没有已整理素材，请先添加素材并开始整理。';
}

export function analysisDisabled(library: SucaiLibrary): boolean {
  return countOf(library.material_count) === 0 && countOf(library.pending_source_count) === 0;
}

export function addResultText(result: { importedCount: number; skippedCount: number }): string {
  const skipped = result.skippedCount > 0 ? `，跳过 ${formatCount(result.skippedCount)} 个重复或无效素材` : '';
  return `已添加 ${formatCount(result.importedCount)} 个待整理素材${skipped}。`;
}

export function storageSaveLabel(updating: boolean, materialCount: unknown): string {
  if (updating) return '保存中...';
  return countOf(materialCount) > 0 ? '开始更换目录' : '保存目录';
}

export function deleteLibraryText(library: SucaiLibrary): string {
  return `确定删除“${textOf(library.name)}”吗？会删除客户端中的素材库记录；如果素材文件在客户端素材库目录中，也会一并删除。不会删除用户原始素材目录。`;
}

export function clearPendingText(library: SucaiLibrary): string {
  return `将移除“${textOf(library.name)}”中 ${formatCount(library.pending_source_count)} 个待整理素材记录， 不会删除已经整理的素材，也不会删除电脑上的原始文件。`;
}

// The home search: trimmed and cut to the field's limit.
export { searchText as searchQuery } from '../../sucai/recentSearches';
