// The state label of a library card and detail header, and the counts the screen shows.
import { countOf, type SucaiLibrary } from './snapshot';

const grouping = new Intl.NumberFormat('zh-CN');

// zh-CN digit grouping ("12,345"); a missing count shows as 0.
export function formatCount(value: unknown): string {
  return grouping.format(countOf(value));
}

export function sucaiStateLabel(library: Pick<SucaiLibrary, 'material_count' | 'analyzed_count' | 'embedded_count' | 'pending_source_count'>): string {
  const pending = countOf(library.pending_source_count);
  const materials = countOf(library.material_count);
  const analyzed = countOf(library.analyzed_count);
  const embedded = countOf(library.embedded_count);
  if (pending > 0) return `待整理 ${grouping.format(pending)} 个`;
  if (materials === 0) return '空素材库';
  if (analyzed < materials) return `待理解 ${grouping.format(materials - analyzed)} 个`;
  if (embedded < analyzed) return `待更新索引 ${grouping.format(analyzed - embedded)} 个`;
  return '已准备好';
}
