// Layout template records as the layout page reads them: tooltip labels, search, the metadata
// save that changes only `enabled`, and where the card menu opens. Exports: LayoutTemplateRecord,
// LayoutListAnswer, readLayoutList, layoutInfoLines, matchesLayoutSearch, metadataArgs,
// layoutMenuPosition, mediaUrl.
export interface LayoutTemplateRecord {
  layout_id: string;
  name?: string;
  enabled?: boolean;
  scene_type?: string;
  orientation?: string;
  template_mode?: string;
  standard_subtitle_mode?: string;
  layout_kind?: string;
  slot_count?: number;
  is_default?: boolean;
  ai_auto_use?: boolean;
  ai_usage_priority?: string;
  material_fit_note?: string;
  material_orientation_requirement?: string;
  ai_description?: string;
  recommended_subtitle_position?: string;
  fallback_subtitle_position?: string;
  aroll_occupied_positions_override?: string[] | null;
  layout_text_occupied_positions_override?: string[] | null;
  cover_path?: string;
  preview_path?: string;
}

export interface LayoutList {
  templates: LayoutTemplateRecord[];
  warnings: string[];
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

// Templates without an id cannot be saved or told apart; they are left out.
export function readLayoutList(answer: unknown): LayoutList {
  const body = isRecord(answer) ? answer : {};
  const templates = Array.isArray(body.templates)
    ? (body.templates.filter((item) => isRecord(item) && text(item.layout_id) !== '') as unknown as LayoutTemplateRecord[])
    : [];
  const warnings = Array.isArray(body.warnings) ? body.warnings.filter((item): item is string => typeof item === 'string') : [];
  return { templates, warnings };
}

export function layoutName(record: LayoutTemplateRecord): string {
  return text(record.name) || record.layout_id;
}

const SCENES: Record<string, string> = { with_aroll: '有口播人物', broll_only: '不使用口播人物' };
const ORIENTATIONS: Record<string, string> = { portrait: '竖屏', landscape: '横屏', any: '通用' };
const MODES: Record<string, string> = { visual_only: '仅画面', visual_with_text: '画面＋字幕' };
const SUBTITLES: Record<string, string> = { top: '字幕上方', middle: '字幕中间', bottom: '字幕下方', unspecified: '字幕未设置' };

function label(table: Record<string, string>, value: unknown, fallback: string): string {
  const key = text(value);
  return Object.hasOwn(table, key) ? table[key] : fallback;
}

// The info mark's tooltip, one line each.
export function layoutInfoLines(record: LayoutTemplateRecord): string[] {
  const slots = typeof record.slot_count === 'number' && record.slot_count !== 0 ? `${record.slot_count} 个 B-roll` : '无需 B-roll';
  return [
    record.enabled === true ? '已启用' : '已停用',
    record.layout_id,
    label(SCENES, record.scene_type, '场景未设置'),
    label(ORIENTATIONS, record.orientation, '方向未设置'),
    label(MODES, record.template_mode, '类型未设置'),
    slots,
    label(SUBTITLES, record.recommended_subtitle_position, '字幕未设置'),
  ];
}

export function matchesLayoutSearch(record: LayoutTemplateRecord, search: string): boolean {
  const needle = search.trim().toLowerCase();
  if (!needle) return true;
  const haystack = [record.layout_id, record.name, record.ai_description, record.material_fit_note].map(text).join(' ').toLowerCase();
  return haystack.includes(needle);
}

function positions(value: unknown): string[] | null {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : null;
}

// Every stored value of the record goes back unchanged (with the defaults where one is missing),
// so the save changes only `enabled`.
export function metadataArgs(record: LayoutTemplateRecord, enabled: boolean): Record<string, unknown> {
  const templateMode = text(record.template_mode) || 'visual_only';
  return {
    layoutId: record.layout_id,
    name: text(record.name),
    sceneType: text(record.scene_type),
    orientation: text(record.orientation),
    templateMode,
    standardSubtitleMode: text(record.standard_subtitle_mode) || (record.template_mode === 'visual_with_text' ? 'hide' : 'keep'),
    layoutKind: text(record.layout_kind),
    slotCount: typeof record.slot_count === 'number' && record.slot_count >= 0 ? Math.floor(record.slot_count) : 0,
    isDefault: record.is_default === true,
    aiAutoUse: record.ai_auto_use === true,
    aiUsagePriority: text(record.ai_usage_priority) || 'occasional',
    materialFitNote: text(record.material_fit_note),
    materialOrientationRequirement: text(record.material_orientation_requirement) || 'any',
    aiDescription: text(record.ai_description),
    recommendedSubtitlePosition: text(record.recommended_subtitle_position) || 'unspecified',
    fallbackSubtitlePosition: text(record.fallback_subtitle_position) || 'unspecified',
    arollOccupiedPositionsOverride: positions(record.aroll_occupied_positions_override),
    layoutTextOccupiedPositionsOverride: positions(record.layout_text_occupied_positions_override),
    enabled,
  };
}

// The card menu opens at the pointer, kept 190 px from the right and 120 px from the bottom edge.
export function layoutMenuPosition(pointer: { x: number; y: number }, windowSize: { width: number; height: number }) {
  return {
    left: Math.max(0, Math.min(pointer.x, windowSize.width - 190)),
    top: Math.max(0, Math.min(pointer.y, windowSize.height - 120)),
  };
}

// Web, data and blob addresses are used as they are; local paths go through the asset scheme.
export function mediaUrl(path: string | undefined, toAsset: (path: string) => string): string {
  const value = text(path);
  if (!value) return '';
  return /^(https?:|data:|blob:)/i.test(value) ? value : toAsset(value);
}
