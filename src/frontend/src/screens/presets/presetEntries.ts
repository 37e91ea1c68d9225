// What the preset actions write into the two indexes: the summary entry of a preset record, its
// style level, the relocation of an online item onto the folder it was installed in, the
// AI-preset index (normalising, add-or-update, acceptance) and the favourites changes.
import {
  DEFAULT_GROUP_ID,
  emptyFavoriteIndex,
  normalizeSummaryEntry,
  numberOrZero,
  positiveNumbers,
  type FavoriteEntry,
  type FavoriteIndex,
  type SummaryEntry,
} from './favorites';
import { isObject, normalizeCategoryIds, textList, UNSPECIFIED, type PresetRecord } from './presetRecord';

export type AiPresetEntry = SummaryEntry;

export interface AiPresetIndex {
  schema_version: 2;
  enabled_preset_ids: string[];
  presets: AiPresetEntry[];
}

export const NO_TEXT_SLOTS = '该预设未检测到可替换文字槽，不能添加为重点字幕预设。';
export const NO_SLOT_LIMITS = '该预设未检测到文字槽字数上限，不能添加为重点字幕预设。';
const LEGACY_GROUP_ID = 'ai-editing-presets';

export function emptyAiPresetIndex(): AiPresetIndex {
  return { schema_version: 2, enabled_preset_ids: [], presets: [] };
}

const unique = (values: readonly string[]): string[] => [...new Set(values)];

// "03" inside "103" or "030" is part of another number and does not count.
const level = (text: string, digits: string, words: readonly string[]): boolean =>
  new RegExp(`(?<!\\d)${digits}(?!\\d)`).test(text) || words.some((word) => text.includes(word));

export function styleLevel(item: PresetRecord): string | undefined {
  const styleTags = textList(item.analysis?.style_tags);
  const text = [item.name, ...item.tags, ...styleTags].join(' ');
  if (level(text, '03', ['强重点', '重点预设'])) return '03';
  if (level(text, '02', ['轻重点', '强调'])) return '02';
  if (level(text, '01', ['普通字幕', '默认字幕'])) return '01';
  return undefined;
}

const specified = (value: unknown): string | undefined => (typeof value === 'string' && value && value !== UNSPECIFIED ? value : undefined);

export function summaryEntry(item: PresetRecord, path: string = item.folderPath): SummaryEntry {
  const analysis = isObject(item.analysis) ? item.analysis : {};
  const entry: SummaryEntry = {
    preset_id: item.key,
    name: item.name,
    preset_path: path,
    slot_count: numberOrZero(analysis.slot_count),
    slot_max_chars: positiveNumbers(analysis.slot_max_chars),
    duration_ms: numberOrZero(analysis.suggest_duration_ms) || numberOrZero(analysis.duration_ms),
    tags: unique([...item.tags, ...textList(analysis.style_tags)]),
    ai_editing_ready: item.aiEditingReady,
    category_ids: normalizeCategoryIds(item.categoryIds),
    subtitle_position: specified(item.subtitlePosition) ?? specified(analysis.subtitle_position) ?? UNSPECIFIED,
    subtitle_style_type: specified(item.subtitleStyleType) ?? specified(analysis.subtitle_style_type) ?? UNSPECIFIED,
  };
  if (item.coverPath) entry.cover_path = item.coverPath;
  if (item.previewPath) entry.preview_path = item.previewPath;
  const style = styleLevel(item);
  if (style) entry.style_level = style;
  const orientation = (typeof analysis.orientation === 'string' && analysis.orientation) || item.orientation;
  if (orientation) entry.orientation = orientation;
  return entry;
}

const isWebUrl = (value: string): boolean => /^https?:\/\//i.test(value);

// An online item installed into `path`: its folder, and its web cover and preview read as the
// files the package put beside it (the first candidate extension; a wrong guess shows the
// card's placeholder).
export function relocateOntoFolder(item: PresetRecord, path: string): PresetRecord {
  if (!path || item.source !== 'online') return item;
  const sep = path.includes('\\') ? '\\' : '/';
  const base = path.replace(/[\\/]+$/, '');
  const name = item.folderName || item.name;
  return {
    ...item,
    folderPath: path,
    coverPath: isWebUrl(item.coverPath) ? `${base}${sep}${name}.jpeg` : item.coverPath,
    previewPath: isWebUrl(item.previewPath) ? `${base}${sep}${name}.mp4` : item.previewPath,
  };
}

function legacyGroupIds(value: Record<string, unknown>): string[] {
  if (!Array.isArray(value.groups)) return [];
  const groups = value.groups.filter(isObject);
  const wanted = typeof value.default_group_id === 'string' && value.default_group_id ? value.default_group_id : LEGACY_GROUP_ID;
  const group = groups.find((g) => g.id === wanted) ?? groups.find((g) => g.id === LEGACY_GROUP_ID) ?? groups[0];
  return group ? textList(group.preset_ids) : [];
}

// The index as the backend stores it, made safe to use. The fallbacks for the enabled ids apply
// only when the list was never written: an empty list is the user's choice.
export function normalizeAiPresetIndex(value: unknown): AiPresetIndex {
  if (!isObject(value)) return emptyAiPresetIndex();
  const presets: AiPresetEntry[] = [];
  for (const raw of Array.isArray(value.presets) ? value.presets : []) {
    const entry = normalizeSummaryEntry(raw);
    if (entry) presets.push(entry);
  }
  let enabled: string[];
  if (Array.isArray(value.enabled_preset_ids)) {
    enabled = textList(value.enabled_preset_ids);
  } else {
    enabled = legacyGroupIds(value);
    if (!enabled.length) enabled = presets.filter((entry) => entry.ai_editing_ready).map((entry) => entry.preset_id);
  }
  const known = new Set(presets.map((entry) => entry.preset_id));
  return { schema_version: 2, enabled_preset_ids: unique(enabled.filter((id) => known.has(id))), presets };
}

export function aiPresetEntryOf(index: AiPresetIndex, key: string): AiPresetEntry | undefined {
  return index.presets.find((entry) => entry.preset_id === key);
}

// Adds the item's entry at `path` or merges it into the one with its key (new values win; the
// path falls back to the old one); with `enable` the key is enabled, without it disabled.
export function addOrUpdateAiPreset(index: AiPresetIndex, item: PresetRecord, path: string = item.folderPath, enable = true): AiPresetIndex {
  const fresh = summaryEntry(item, path);
  const old = aiPresetEntryOf(index, fresh.preset_id);
  const presets = old
    ? index.presets.map((entry) =>
        entry === old ? { ...old, ...fresh, preset_path: path || old.preset_path || fresh.preset_path } : entry,
      )
    : [...index.presets, fresh];
  const others = index.enabled_preset_ids.filter((id) => id !== fresh.preset_id);
  return { schema_version: 2, enabled_preset_ids: enable ? [...others, fresh.preset_id] : others, presets };
}

// The rejection text for a preset AI editing cannot fill, or null when it is accepted.
export function acceptanceError(item: PresetRecord): string | null {
  const entry = summaryEntry(item);
  if (entry.slot_count <= 0) return NO_TEXT_SLOTS;
  if (!entry.slot_max_chars.length) return NO_SLOT_LIMITS;
  return null;
}

// Favourites.

function defaultGroupOf(index: FavoriteIndex, nowMs: number): FavoriteIndex {
  if (index.groups.length) return index;
  return { ...index, groups: emptyFavoriteIndex(nowMs).groups };
}

function withKeyInDefaultGroup(index: FavoriteIndex, key: string, nowMs: number): { index: FavoriteIndex; groupId: string } {
  const grouped = defaultGroupOf(index, nowMs);
  const wanted = grouped.default_group_id || DEFAULT_GROUP_ID;
  const group = grouped.groups.find((g) => g.id === wanted) ?? grouped.groups[0];
  const groups = grouped.groups.map((g) =>
    g === group ? { ...g, preset_ids: unique([...g.preset_ids, key]), updated_at: nowMs } : g,
  );
  return { index: { ...grouped, groups }, groupId: group.id };
}

export function removeFavorite(index: FavoriteIndex, key: string, nowMs: number): FavoriteIndex {
  return {
    ...index,
    groups: index.groups.map((g) => ({ ...g, preset_ids: g.preset_ids.filter((id) => id !== key), updated_at: nowMs })),
    presets: index.presets.filter((entry) => entry.preset_id !== key),
  };
}

// The heart's add: no download, the entry appended at `path`.
export function addFavorite(index: FavoriteIndex, item: PresetRecord, path: string, nowMs: number): FavoriteIndex {
  const { index: grouped, groupId } = withKeyInDefaultGroup(index, item.key, nowMs);
  const entry: FavoriteEntry = { ...summaryEntry(relocateOntoFolder(item, path), path), favorite_group_ids: [groupId] };
  return { ...grouped, presets: [...grouped.presets.filter((e) => e.preset_id !== item.key), entry] };
}

// "添加到收藏" after an optional download: an entry with the key is merged with the new one.
export function mergeFavorite(index: FavoriteIndex, item: PresetRecord, folder: string, nowMs: number): FavoriteIndex {
  const { index: grouped, groupId } = withKeyInDefaultGroup(index, item.key, nowMs);
  const fresh: FavoriteEntry = { ...summaryEntry(relocateOntoFolder(item, folder), folder), favorite_group_ids: [groupId] };
  const old = grouped.presets.find((entry) => entry.preset_id === item.key);
  if (!old) return { ...grouped, presets: [...grouped.presets, fresh] };
  const merged: FavoriteEntry = {
    ...old,
    ...fresh,
    preset_path: folder || item.folderPath || old.preset_path || fresh.preset_path,
    favorite_group_ids: unique([...old.favorite_group_ids, groupId]),
  };
  return { ...grouped, presets: grouped.presets.map((entry) => (entry === old ? merged : entry)) };
}

// After an install: every entry of the key points at the folder and at the relocated media.
export function moveFavoritePaths(index: FavoriteIndex, item: PresetRecord, folder: string): FavoriteIndex {
  if (!index.presets.some((entry) => entry.preset_id === item.key)) return index;
  const moved = relocateOntoFolder(item, folder);
  return {
    ...index,
    presets: index.presets.map((entry) =>
      entry.preset_id !== item.key
        ? entry
        : {
            ...entry,
            preset_path: folder,
            cover_path: moved.coverPath || entry.cover_path,
            preview_path: moved.previewPath || entry.preview_path,
          },
    ),
  };
}

// Menu and import helpers.

export const MENU_WIDTH = 220;
export const MENU_MARGIN = 8;

export function presetMenuPosition(pointer: { x: number; y: number }, size: { width: number; height: number }, local: boolean): { left: number; top: number } {
  const height = local ? 310 : 160;
  return {
    left: Math.min(pointer.x, size.width - MENU_WIDTH - MENU_MARGIN),
    top: Math.min(pointer.y, size.height - height - MENU_MARGIN),
  };
}

// Dropped or pasted paths: text, trimmed, one pair of surrounding quotes removed, blanks dropped.
export function cleanImportPaths(paths: readonly unknown[]): string[] {
  const out: string[] = [];
  for (const path of paths) {
    const text = String(path ?? '').trim().replace(/^"/, '').replace(/"$/, '').trim();
    if (text) out.push(text);
  }
  return out;
}

export interface ImportResult {
  source_path: string;
  ok: boolean;
  message: string;
  [key: string]: unknown;
}

export function normalizeImportResults(value: unknown): ImportResult[] {
  const list = Array.isArray(value) ? value : isObject(value) && Array.isArray(value.results) ? value.results : [];
  return list.filter(isObject).map((row) => ({
    ...row,
    source_path: typeof row.source_path === 'string' ? row.source_path : '',
    ok: row.ok === true,
    message: typeof row.message === 'string' ? row.message : '',
  }));
}

export function importRowName(sourcePath: string): string {
  const parts = sourcePath.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] || '未命名预设';
}
