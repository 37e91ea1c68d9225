// The favourites index: normalising whatever was stored, the older list form, the items the
// favourites tab shows (merged with the live catalogue, built-in and local items), and dropping
// paths into the application cache that the cache no longer holds.
import { inAppPresetCache, isObject, normalizeCategoryIds, textList, UNSPECIFIED, type PresetRecord, type PresetSource } from './presetRecord';

export interface FavoriteGroup {
  id: string;
  name: string;
  preset_ids: string[];
  created_at: number;
  updated_at: number;
}

export interface FavoriteEntry {
  preset_id: string;
  name: string;
  preset_path?: string;
  cover_path?: string;
  preview_path?: string;
  style_level?: string;
  slot_count: number;
  slot_max_chars: number[];
  duration_ms: number;
  orientation?: string;
  tags: string[];
  ai_editing_ready: boolean;
  category_ids: string[];
  subtitle_position: string;
  subtitle_style_type: string;
  favorite_group_ids: string[];
}

export interface FavoriteIndex {
  schema_version: 1;
  default_group_id: string;
  groups: FavoriteGroup[];
  presets: FavoriteEntry[];
}

export const DEFAULT_GROUP_ID = 'default';
export const DEFAULT_GROUP_NAME = '默认收藏';

export function emptyFavoriteIndex(nowMs: number): FavoriteIndex {
  return {
    schema_version: 1,
    default_group_id: DEFAULT_GROUP_ID,
    groups: [{ id: DEFAULT_GROUP_ID, name: DEFAULT_GROUP_NAME, preset_ids: [], created_at: nowMs, updated_at: nowMs }],
    presets: [],
  };
}

export const numberOrZero = (value: unknown): number => {
  const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(number) ? number : 0;
};
// Null counts as absent, as for every optional text of a stored entry.
const optionalText = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

// A preset summary entry as the favourites and AI-preset indexes store it.
export type SummaryEntry = Omit<FavoriteEntry, 'favorite_group_ids'>;

export function positiveNumbers(value: unknown): number[] {
  return Array.isArray(value) ? value.map(numberOrZero).filter((n) => n !== 0) : [];
}

// A stored summary entry checked field by field; null when it has no preset_id.
export function normalizeSummaryEntry(value: unknown): SummaryEntry | null {
  if (!isObject(value) || typeof value.preset_id !== 'string' || value.preset_id === '') return null;
  const entry: SummaryEntry = {
    preset_id: value.preset_id,
    name: typeof value.name === 'string' && value.name ? value.name : value.preset_id,
    slot_count: numberOrZero(value.slot_count),
    slot_max_chars: positiveNumbers(value.slot_max_chars),
    duration_ms: numberOrZero(value.duration_ms),
    tags: textList(value.tags),
    ai_editing_ready: value.ai_editing_ready === true,
    category_ids: normalizeCategoryIds(value.category_ids),
    subtitle_position: optionalText(value.subtitle_position) || UNSPECIFIED,
    subtitle_style_type: optionalText(value.subtitle_style_type) || UNSPECIFIED,
  };
  for (const field of ['preset_path', 'cover_path', 'preview_path', 'style_level', 'orientation'] as const) {
    const member = optionalText(value[field]);
    if (member !== undefined) entry[field] = member;
  }
  return entry;
}

function normalizeEntry(value: unknown, defaultGroupId: string): FavoriteEntry | null {
  const entry = normalizeSummaryEntry(value);
  if (!entry) return null;
  const groupIds = textList((value as Record<string, unknown>).favorite_group_ids);
  return { ...entry, favorite_group_ids: groupIds.length ? groupIds : [defaultGroupId] };
}

export function normalizeFavoriteIndex(value: unknown, nowMs: number): FavoriteIndex {
  const empty = emptyFavoriteIndex(nowMs);
  if (!isObject(value)) return empty;
  const groups: FavoriteGroup[] = [];
  for (const group of Array.isArray(value.groups) ? value.groups : []) {
    if (!isObject(group) || typeof group.id !== 'string' || typeof group.name !== 'string') continue;
    groups.push({
      id: group.id,
      name: group.name,
      preset_ids: textList(group.preset_ids),
      created_at: numberOrZero(group.created_at) || nowMs,
      updated_at: numberOrZero(group.updated_at) || nowMs,
    });
  }
  const wanted = typeof value.default_group_id === 'string' && value.default_group_id ? value.default_group_id : DEFAULT_GROUP_ID;
  const defaultGroup = groups.find((group) => group.id === wanted) ?? groups[0] ?? empty.groups[0];
  const presets: FavoriteEntry[] = [];
  for (const entry of Array.isArray(value.presets) ? value.presets : []) {
    const normalized = normalizeEntry(entry, defaultGroup.id);
    if (normalized) presets.push(normalized);
  }
  return { schema_version: 1, default_group_id: defaultGroup.id, groups: groups.length ? groups : empty.groups, presets };
}

// The older favourites form: a list of preset keys, all in the default group.
export function indexFromLegacyList(keys: readonly string[], nowMs: number): FavoriteIndex {
  const index = emptyFavoriteIndex(nowMs);
  const ids = keys.filter((key) => typeof key === 'string' && key !== '');
  index.groups[0].preset_ids = [...ids];
  index.presets = ids.map((key) => ({
    preset_id: key,
    name: key,
    slot_count: 0,
    slot_max_chars: [],
    duration_ms: 0,
    tags: [],
    ai_editing_ready: false,
    category_ids: ['default'],
    subtitle_position: UNSPECIFIED,
    subtitle_style_type: UNSPECIFIED,
    favorite_group_ids: [DEFAULT_GROUP_ID],
  }));
  return index;
}

function sourceOf(presetId: string): PresetSource {
  if (presetId.startsWith('local:')) return 'local';
  if (presetId.startsWith('builtin:')) return 'builtin';
  return 'online';
}

export function favoriteItem(entry: FavoriteEntry): PresetRecord {
  const source = sourceOf(entry.preset_id);
  const colon = entry.preset_id.indexOf(':');
  const id = colon >= 0 ? entry.preset_id.slice(colon + 1) : entry.preset_id;
  const item: PresetRecord = {
    key: entry.preset_id,
    source,
    id,
    name: entry.name || id,
    folderName: id,
    folderPath: entry.preset_path ?? '',
    category: '我的收藏',
    categoryIds: entry.category_ids.length ? entry.category_ids : ['default'],
    tags: entry.tags,
    filterTags: entry.tags,
    status: source,
    coverPath: entry.cover_path ?? '',
    previewPath: entry.preview_path ?? '',
    aiEditingReady: entry.ai_editing_ready,
    subtitlePosition: entry.subtitle_position,
    subtitleStyleType: entry.subtitle_style_type,
    analysis: {
      slot_count: entry.slot_count,
      slot_max_chars: entry.slot_max_chars,
      duration_ms: entry.duration_ms,
      orientation: entry.orientation,
      style_tags: entry.tags,
      subtitle_position: entry.subtitle_position,
      subtitle_style_type: entry.subtitle_style_type,
    },
  };
  if (entry.orientation) item.orientation = entry.orientation;
  return item;
}

// The favourite's paths, tags and subtitle fields are its own; everything else follows the live item.
export function mergeFavorite(favorite: PresetRecord, live: PresetRecord | undefined): PresetRecord {
  if (!live) return favorite;
  return {
    ...live,
    folderPath: favorite.folderPath || live.folderPath,
    coverPath: favorite.coverPath || live.coverPath,
    previewPath: favorite.previewPath || live.previewPath,
    tags: favorite.tags.length ? favorite.tags : live.tags,
    filterTags: favorite.filterTags.length ? favorite.filterTags : live.filterTags,
    subtitlePosition: favorite.subtitlePosition !== UNSPECIFIED ? favorite.subtitlePosition : live.subtitlePosition,
    subtitleStyleType: favorite.subtitleStyleType !== UNSPECIFIED ? favorite.subtitleStyleType : live.subtitleStyleType,
    aiEditingReady: favorite.aiEditingReady || live.aiEditingReady,
    analysis: { ...(live.analysis ?? {}), ...(favorite.analysis ?? {}) },
  };
}

export function favoriteItems(index: FavoriteIndex, live: readonly PresetRecord[]): PresetRecord[] {
  const byKey = new Map<string, PresetRecord>();
  for (const item of live) if (!byKey.has(item.key)) byKey.set(item.key, item);
  return index.presets.map((entry) => mergeFavorite(favoriteItem(entry), byKey.get(entry.preset_id)));
}

// Online favourites pointing into the application cache at a folder the cache no longer lists
// lose their paths; the entries stay. Returns the same index when nothing changed.
export function stripVanishedPaths(index: FavoriteIndex, cache: Readonly<Record<string, string>>): FavoriteIndex {
  const present = new Set(Object.values(cache));
  let changed = false;
  const presets = index.presets.map((entry) => {
    if (!entry.preset_id.startsWith('online:') || !entry.preset_path) return entry;
    if (!inAppPresetCache(entry.preset_path) || present.has(entry.preset_path)) return entry;
    changed = true;
    const { preset_path: _path, cover_path: _cover, preview_path: _preview, ...rest } = entry;
    return rest;
  });
  return changed ? { ...index, presets } : index;
}

export function favoriteKeys(index: FavoriteIndex): Set<string> {
  return new Set(index.presets.map((entry) => entry.preset_id));
}
