// Preset records as every preset list shows them: catalogue entries and scan entries reduced to one
// checked shape, the hidden tags, and the rules that say where an online preset was installed.
import type { IdName } from '../../service/endpoints';

export type PresetSource = 'online' | 'builtin' | 'local';

export interface PresetRecord {
  key: string;
  source: PresetSource;
  id: string;
  name: string;
  folderName: string;
  folderPath: string;
  category: string;
  categoryIds: string[];
  tags: string[];
  filterTags: string[];
  status: string;
  coverPath: string;
  previewPath: string;
  sha256?: string;
  sizeBytes?: number;
  downloadCount?: number;
  updatedAt?: number;
  aiEditingReady: boolean;
  subtitlePosition: string;
  subtitleStyleType: string;
  orientation?: string;
  analysis?: Record<string, unknown>;
}

// Tags that say how a preset is stored or offered rather than what it looks like: never shown as
// chips or on a card, yet still matched by filters.
export const HIDDEN_TAGS: ReadonlySet<string> = new Set(['内置', '本地', '封面', '无封面', '免费', '预设', '在线', '竖屏', '横屏']);

export const DEFAULT_CATEGORY = '通用口播';
export const UNSPECIFIED = 'unspecified';

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const text = (value: unknown): string => (typeof value === 'string' ? value : typeof value === 'number' && Number.isFinite(value) ? String(value) : '');

// The first of several spellings that is present at all.
function firstOf(entry: Record<string, unknown>, ...names: string[]): unknown {
  for (const name of names) if (entry[name] !== undefined && entry[name] !== null) return entry[name];
  return undefined;
}

export function textList(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return value.filter((item): item is string => typeof item === 'string' && item.trim() !== '');
}

export function visibleTags(tags: readonly string[]): string[] {
  return tags.filter((tag) => !HIDDEN_TAGS.has(tag));
}

function categoryIdList(value: unknown): string[] {
  const ids: string[] = [];
  if (Array.isArray(value)) {
    for (const item of value) {
      const id = text(item).trim();
      if (id && !ids.includes(id)) ids.push(id);
    }
  }
  return ids;
}

// Trimmed texts without empties or repeats; ["default"] when nothing is left.
export function normalizeCategoryIds(value: unknown): string[] {
  const ids = categoryIdList(value);
  return ids.length ? ids : ['default'];
}

export function categoryMapOf(options: readonly IdName[] | undefined): Map<string, string> {
  const map = new Map<string, string>();
  for (const option of Array.isArray(options) ? options : []) {
    if (!isObject(option)) continue;
    const id = text(option.id).trim();
    if (id && typeof option.name === 'string') map.set(id, option.name);
  }
  return map;
}

function analysisOf(entry: Record<string, unknown>): Record<string, unknown> | undefined {
  if (isObject(entry.analysis)) return entry.analysis;
  for (const name of ['manifest_json', 'manifestJson']) {
    const manifest = entry[name];
    if (isObject(manifest) && isObject(manifest.analysis)) return manifest.analysis;
  }
  return undefined;
}

function subtitleField(entry: Record<string, unknown>, snake: string, camel: string): string {
  const direct = text(firstOf(entry, snake, camel));
  if (direct) return direct;
  for (const source of [entry.analysis, isObject(entry.manifest_json) ? entry.manifest_json.analysis : undefined, isObject(entry.manifestJson) ? entry.manifestJson.analysis : undefined]) {
    if (isObject(source) && text(source[snake])) return text(source[snake]);
  }
  return UNSPECIFIED;
}

// Whole seconds of the first date field that parses.
function updatedAtOf(entry: Record<string, unknown>): number | undefined {
  const raw = firstOf(entry, 'published_at', 'updated_at', 'created_at');
  if (typeof raw !== 'string' && typeof raw !== 'number') return undefined;
  const ms = new Date(raw).getTime();
  return Number.isFinite(ms) ? Math.floor(ms / 1000) : undefined;
}

function numberOr(value: unknown): number | undefined {
  const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
  return Number.isFinite(number) ? number : undefined;
}

export function fromCatalogueEntry(value: unknown, categories: ReadonlyMap<string, string>): PresetRecord | null {
  if (!isObject(value) || value.status === 'draft') return null;
  const id = text(value.id);
  const slug = text(value.slug);
  const givenIds = categoryIdList(firstOf(value, 'category_ids', 'categoryIds'));
  const categoryIds = givenIds.length ? givenIds : ['default'];
  // The name comes from the ids the entry gave; without any it is the general category.
  const named = givenIds.find((categoryId) => categories.has(categoryId));
  const filterTags = textList(value.tags);
  const record: PresetRecord = {
    key: `online:${id || slug}`,
    source: 'online',
    id,
    name: text(value.name) || slug,
    folderName: slug,
    folderPath: '',
    category: named !== undefined ? categories.get(named)! : givenIds[0] ?? DEFAULT_CATEGORY,
    categoryIds,
    tags: visibleTags(filterTags),
    filterTags,
    status: categoryIds.includes('latest') || filterTags.includes('最新') || filterTags.includes('上新') ? 'update' : text(value.status),
    coverPath: text(firstOf(value, 'cover_url', 'coverUrl')),
    previewPath: text(firstOf(value, 'preview_url', 'previewUrl')),
    downloadCount: numberOr(firstOf(value, 'download_count', 'downloadCount')) ?? 0,
    aiEditingReady: firstOf(value, 'ai_editing_ready', 'aiEditingReady') === true,
    subtitlePosition: subtitleField(value, 'subtitle_position', 'subtitlePosition'),
    subtitleStyleType: subtitleField(value, 'subtitle_style_type', 'subtitleStyleType'),
  };
  const sha256 = text(value.sha256);
  if (sha256) record.sha256 = sha256;
  const sizeBytes = numberOr(firstOf(value, 'size_bytes', 'sizeBytes'));
  if (sizeBytes !== undefined) record.sizeBytes = sizeBytes;
  const updatedAt = updatedAtOf(value);
  if (updatedAt !== undefined) record.updatedAt = updatedAt;
  const orientation = text(value.orientation);
  if (orientation) record.orientation = orientation;
  const analysis = analysisOf(value);
  if (analysis) record.analysis = analysis;
  return record;
}

export function fromCatalogue(entries: unknown, categories: ReadonlyMap<string, string>): PresetRecord[] {
  if (!Array.isArray(entries)) return [];
  const records: PresetRecord[] = [];
  for (const entry of entries) {
    const record = fromCatalogueEntry(entry, categories);
    if (record) records.push(record);
  }
  return records;
}

// A scan entry (local or built-in); a null id falls back to the folder path in the key.
export function fromScanEntry(value: unknown, source: 'local' | 'builtin'): PresetRecord | null {
  if (!isObject(value)) return null;
  const id = text(value.id);
  const folderPath = text(value.folder_path);
  const categoryId = text(value.category_id).trim();
  const tags = textList(value.tags);
  const record: PresetRecord = {
    key: `${source}:${id || folderPath}`,
    source,
    id,
    name: text(value.name),
    folderName: text(value.folder_name),
    folderPath,
    category: text(value.category_name),
    categoryIds: categoryId ? [categoryId] : ['default'],
    tags,
    filterTags: tags,
    status: source,
    coverPath: text(value.cover_path),
    previewPath: text(value.preview_path),
    aiEditingReady: false,
    subtitlePosition: UNSPECIFIED,
    subtitleStyleType: UNSPECIFIED,
  };
  const orientation = text(value.orientation);
  if (orientation) record.orientation = orientation;
  if (isObject(value.analysis)) record.analysis = value.analysis;
  return record;
}

export interface ScanResult {
  presetDir: string;
  exists: boolean;
  presets: PresetRecord[];
  warnings: string[];
}

export const EMPTY_SCAN: ScanResult = { presetDir: '', exists: false, presets: [], warnings: [] };

export function normalizeScan(value: unknown, source: 'local' | 'builtin'): ScanResult {
  if (!isObject(value)) return EMPTY_SCAN;
  const presets: PresetRecord[] = [];
  for (const entry of Array.isArray(value.presets) ? value.presets : []) {
    const record = fromScanEntry(entry, source);
    if (record) presets.push(record);
  }
  return { presetDir: text(value.preset_dir), exists: value.exists === true, presets, warnings: textList(value.warnings) };
}

// com.molan.tevani/presets/ itself, but none of its working folders.
const APP_CACHE = /com\.molan\.tevani[\\/]presets[\\/](?!(?:downloads|imports|share_uploads)[\\/])/i;

export function inAppPresetCache(path: string): boolean {
  return APP_CACHE.test(path);
}

export function findInstalledPresetPath(record: PresetRecord, installPaths: Readonly<Record<string, string>>, locals: readonly PresetRecord[]): string {
  if (record.source === 'online') {
    const mapped = installPaths[record.key] ?? installPaths[record.folderName] ?? '';
    if (mapped && inAppPresetCache(mapped)) return mapped;
    return record.folderPath && inAppPresetCache(record.folderPath) ? record.folderPath : '';
  }
  if (record.folderPath) return record.folderPath;
  const names = [record.folderName, record.id, record.name].filter(Boolean);
  const match = locals.find((local) => [local.folderName, local.id, local.name].some((name) => name && names.includes(name)));
  return match?.folderPath ?? '';
}

export function installedPresetKeys(locals: readonly PresetRecord[]): Set<string> {
  const keys = new Set<string>();
  for (const local of locals) {
    if (local.id) keys.add(local.id);
    if (local.folderName) keys.add(local.folderName);
  }
  return keys;
}

export function isInstalled(
  record: PresetRecord,
  installPaths: Readonly<Record<string, string>>,
  locals: readonly PresetRecord[],
  installedKeys: ReadonlySet<string>,
): boolean {
  if (record.source === 'local') return false;
  if (record.source === 'online') return findInstalledPresetPath(record, installPaths, locals) !== '';
  return installedKeys.has(record.id) || installedKeys.has(record.folderName);
}

export function badgeOf(record: PresetRecord): { text: string; className: string } {
  if (record.source === 'local') return { text: '本地', className: 'badge blue' };
  const label = record.source === 'builtin' ? '默认' : record.status === 'update' ? '上新' : '免费';
  return { text: label, className: 'badge free' };
}

export function actionOf(record: PresetRecord, installed: boolean, installing: boolean, gateBusy: boolean): { label: string; className: string; disabled: boolean } {
  if (record.source === 'local') return { label: '管理', className: 'ghost-button', disabled: gateBusy };
  if (installed) return { label: '已安装', className: 'disabled-button', disabled: true };
  if (installing) return { label: '安装中', className: 'disabled-button', disabled: true };
  return { label: '安装', className: 'install-button', disabled: gateBusy };
}
