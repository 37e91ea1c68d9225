// The texts of the material table and details dialog, the tag split of the dialog and the
// selection arithmetic. Records come from the search as they are: every field may be missing or of
// another kind.
import { assetUrl } from '../../../bridge';
import { formatCount } from '../../../sucai/labels';
import type { SucaiMaterial } from '../../../sucai/search';
import { textOf } from '../../../sucai/snapshot';

export type BatchAction = 'reset' | 'delete';

export const EMPTY_TABLE_TEXT = '当前没有可展示的素材。';
export const DESCRIPTION_MISSING = '请先填写素材描述。';

// The tags of `keywords_json` joined with "、"; anything but a JSON array gives "".
export function tagsOf(material: Pick<SucaiMaterial, 'keywords_json'>): string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(String(material.keywords_json ?? ''));
  } catch {
    return '';
  }
  if (!Array.isArray(parsed)) return '';
  return parsed
    .map((entry) => (entry === null || entry === undefined ? '' : typeof entry === 'object' ? JSON.stringify(entry) : String(entry)))
    .filter((entry) => entry !== '')
    .join('、');
}

export function descriptionOf(material: SucaiMaterial): string {
  return textOf(material.summary) || tagsOf(material);
}

function stateLabel(value: unknown, labels: readonly [string, string, string, string]): string {
  const state = (typeof value === 'string' && value ? value : 'pending').toLowerCase();
  if (state === 'completed') return labels[0];
  if (state === 'processing') return labels[1];
  if (state === 'failed') return labels[2];
  return labels[3];
}

export function analysisLabel(material: SucaiMaterial): string {
  return stateLabel(material.analysis_status, ['已理解', '理解中', '理解失败', '待理解']);
}

export function indexLabel(material: SucaiMaterial): string {
  return stateLabel(material.embedding_status, ['可匹配', '索引中', '索引失败', '待索引']);
}

export function statusText(material: SucaiMaterial): string {
  return `${analysisLabel(material)} / ${indexLabel(material)}`;
}

// The hover text of the file and description cells: one line per field; empty ones are left
// out, except the file line and the status line.
export function rowDetails(material: SucaiMaterial): string {
  const lines: [string, string, boolean][] = [
    ['文件：', textOf(material.file_name), true],
    ['素材库：', textOf(material.library_name), false],
    ['原文件：', textOf(material.original_file_name), false],
    ['标签：', tagsOf(material), false],
    ['描述：', descriptionOf(material), false],
    ['状态：', statusText(material), true],
    ['原路径：', textOf(material.original_path), false],
    ['路径：', textOf(material.path), false],
  ];
  return lines.filter(([, value, kept]) => kept || value !== '').map(([label, value]) => label + value).join('\n');
}

// The tags typed in the dialog, split at line feeds, commas, "、" and semicolons (either width).
export function splitTags(text: string): string[] {
  return text.split(/[\n,，、;；]+/).map((piece) => piece.trim()).filter((piece) => piece !== '');
}

export function qualityScoreOf(material: SucaiMaterial): number | null {
  const score = material.quality_score;
  return typeof score === 'number' ? score : null;
}

// The media address of the preview; a path the asset road cannot encode is used as it is.
export function previewSource(path: string): string {
  try {
    return assetUrl(path);
  } catch {
    return path;
  }
}

export interface HeaderCheckbox {
  checked: boolean;
  disabled: boolean;
}

export function headerCheckbox(rows: readonly SucaiMaterial[], selection: ReadonlySet<string>): HeaderCheckbox {
  return {
    checked: rows.length > 0 && rows.every((row) => selection.has(row.id)),
    disabled: rows.length === 0,
  };
}

// The header checkbox's toggle: all rows unselected when all were selected, else all added.
export function toggleAll(rows: readonly SucaiMaterial[], selection: ReadonlySet<string>): Set<string> {
  const next = new Set(selection);
  if (headerCheckbox(rows, selection).checked) rows.forEach((row) => next.delete(row.id));
  else rows.forEach((row) => next.add(row.id));
  return next;
}

export function toggleOne(selection: ReadonlySet<string>, id: string): Set<string> {
  const next = new Set(selection);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}

// The selection without ids the rows no longer hold; the same set when nothing goes.
export function pruneSelection<T extends ReadonlySet<string>>(selection: T, rows: readonly SucaiMaterial[]): T | Set<string> {
  const ids = new Set(rows.map((row) => row.id));
  for (const id of selection) {
    if (!ids.has(id)) return new Set([...selection].filter((kept) => ids.has(kept)));
  }
  return selection;
}

export function selectedRows(rows: readonly SucaiMaterial[], selection: ReadonlySet<string>): SucaiMaterial[] {
  return rows.filter((row) => selection.has(row.id));
}

export function batchTitle(action: BatchAction): string {
  return action === 'delete' ? '批量删除素材？' : '批量重新分析素材？';
}

export function batchText(action: BatchAction, count: number): string {
  const n = formatCount(count);
  return action === 'delete'
    ? `确定删除选中的 ${n} 个素材吗？会删除正式素材记录和素材库中的复制文件，不会删除你的原始素材。`
    : `确定将选中的 ${n} 个素材改为待分析吗？下次发送给 Agent 时会重新处理。`;
}

export function batchConfirmLabel(action: BatchAction): string {
  return action === 'delete' ? '确认删除' : '确认重新分析';
}

export function batchNotice(ok: number, failed: number): string {
  return `批量处理完成：成功 ${formatCount(ok)} 个，失败 ${formatCount(failed)} 个。`;
}
