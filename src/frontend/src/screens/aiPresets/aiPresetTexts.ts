// The highlight-subtitle presets' fixed data and texts: the font themes of the recommended install,
// the info-tip lines of an index entry, the page's search, the index changes made on the page and
// the install summary.
import type { AiPresetEntry, AiPresetIndex } from '../presets/presetEntries';

export interface FontTheme {
  id: string;
  name: string;
  tag: string;
  picture: string;
}

export const FONT_THEMES: readonly FontTheme[] = [
  { id: 'standard-hei', name: '标准黑', tag: 'AI适配标准黑', picture: '/ai-recommended-themes/ai-standard-hei.png' },
  { id: 'standard-song', name: '标准宋', tag: 'AI适配标准宋', picture: '/ai-recommended-themes/ai-standard-song.png' },
  { id: 'zhixin', name: '知新体', tag: 'AI适配知新体', picture: '/ai-recommended-themes/ai-zhixin.png' },
  { id: 'youqiti', name: '油漆体', tag: 'AI适配油漆体', picture: '/ai-recommended-themes/ai-youqiti.png' },
];

export const CARD_DEFAULT_TEXT = '安装适配 AI 剪辑的重点字幕预设。';

export function slotText(entry: Pick<AiPresetEntry, 'slot_count' | 'slot_max_chars'>): string {
  const capacities = entry.slot_max_chars.filter((n) => n > 0);
  if (entry.slot_count <= 0 && capacities.length === 0) return '未识别文字槽';
  const count = entry.slot_count > 0 ? entry.slot_count : capacities.length;
  return capacities.length ? `${count} 段 · 上限 ${capacities.join('/')}` : `${count} 段`;
}

export function durationText(ms: number): string {
  return ms ? `${(ms / 1000).toFixed(1)}s` : '';
}

const POSITIONS: Record<string, string> = { top: '上方', middle: '中间', bottom: '下方' };
const STYLE_TYPES: Record<string, string> = { marketing_flower: '营销花字', talking_preset: '口播预设' };
const ORIENTATIONS: Record<string, string> = { portrait: '竖屏', landscape: '横屏' };
const STYLE_LEVELS: Record<string, string> = { '03': '强样式', '02': '中样式', '01': '轻样式' };
const own = (table: Record<string, string>, key: string | undefined): string | undefined =>
  key !== undefined && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;

export const positionText = (value: string | undefined): string => own(POSITIONS, value) ?? '未设置';
export const styleTypeText = (value: string | undefined): string => own(STYLE_TYPES, value) ?? '未设置';
export const orientationText = (value: string | undefined): string => own(ORIENTATIONS, value) ?? '方向未设置';
export const styleLevelText = (value: string | undefined): string => own(STYLE_LEVELS, value) ?? '样式未设置';

// The info tip of a card, one line each; the duration line is left out when there is none.
export function tooltipLines(entry: AiPresetEntry, enabled: boolean): string[] {
  return [
    enabled ? '已启用' : '已停用',
    slotText(entry),
    durationText(entry.duration_ms),
    positionText(entry.subtitle_position),
    orientationText(entry.orientation),
    styleTypeText(entry.subtitle_style_type),
    styleLevelText(entry.style_level),
  ].filter((line) => line !== '');
}

export function matchesSearch(entry: AiPresetEntry, query: string): boolean {
  const needle = query.trim().toLowerCase();
  if (!needle) return true;
  const haystack = [entry.preset_id, entry.name, entry.preset_path ?? '', entry.tags.join(' ')].join('\n').toLowerCase();
  return haystack.includes(needle);
}

export function searchPresets(presets: readonly AiPresetEntry[], query: string): AiPresetEntry[] {
  return query.trim() ? presets.filter((entry) => matchesSearch(entry, query)) : [...presets];
}

export const shownText = (shown: number, total: number): string => `显示 ${shown} / ${total}`;

// Before every change on the page: the presets as they are, enabled ids that name an entry, once.
export function pageIndex(index: AiPresetIndex): AiPresetIndex {
  const presets = Array.isArray(index.presets) ? index.presets : [];
  const known = new Set(presets.map((entry) => entry.preset_id));
  const ids = Array.isArray(index.enabled_preset_ids) ? index.enabled_preset_ids : [];
  return { schema_version: 2, presets, enabled_preset_ids: [...new Set(ids.filter((id) => known.has(id)))] };
}

export function setEnabled(index: AiPresetIndex, presetId: string, enabled: boolean): AiPresetIndex {
  const base = pageIndex(index);
  if (!enabled) return { ...base, enabled_preset_ids: base.enabled_preset_ids.filter((id) => id !== presetId) };
  return {
    ...base,
    enabled_preset_ids: base.enabled_preset_ids.includes(presetId) ? base.enabled_preset_ids : [...base.enabled_preset_ids, presetId],
    presets: base.presets.map((entry) => (entry.preset_id === presetId ? { ...entry, ai_editing_ready: true } : entry)),
  };
}

export function removeEntry(index: AiPresetIndex, presetId: string): AiPresetIndex {
  const base = pageIndex(index);
  return {
    ...base,
    enabled_preset_ids: base.enabled_preset_ids.filter((id) => id !== presetId),
    presets: base.presets.filter((entry) => entry.preset_id !== presetId),
  };
}

export function installSummary(themeName: string, added: number, skipped: number, failed: number): string {
  return `“${themeName}”推荐预设已下载到重点字幕预设：新增 ${added} 个，跳过 ${skipped} 个${failed ? `，失败 ${failed} 个` : ''}。`;
}

export const failureLines = (failures: readonly string[]): string => failures.slice(0, 3).join('\n');

export const noThemePresets = (theme: FontTheme): string =>
  `没有找到“${theme.name}”推荐预设，请确认后台预设已添加标签“${theme.tag}”。`;

// The context menu keeps this far from the window's right and bottom edges.
export const MENU_RIGHT_ROOM = 190;
export const MENU_BOTTOM_ROOM = 120;

export function menuPosition(pointer: { x: number; y: number }, size: { width: number; height: number }): { left: number; top: number } {
  return {
    left: Math.max(0, Math.min(pointer.x, size.width - MENU_RIGHT_ROOM)),
    top: Math.max(0, Math.min(pointer.y, size.height - MENU_BOTTOM_ROOM)),
  };
}
