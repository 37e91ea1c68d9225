// Template records as the two template screens read them: catalogue entries and local index
// records alike, reduced to checked fields so a malformed answer never reaches a card, plus the
// rules derived from them (folder name, kind, orientation, slot counts, picture addresses).
import { assetUrl } from '../../bridge';

export type TemplateKind = 'hot' | 'video';
export type VideoTemplateType = 'replica' | 'standard';

export interface TemplateRecord {
  slug: string;
  name: string;
  cover_url: string;
  preview_url: string;
  orientation: string;
  tags: string[];
  // The configuration object; null when absent or not an object.
  template_config: Record<string, unknown> | null;
  template_kind: unknown;
  template_type: unknown;
  template_dir: string;
  template_config_file: string;
  tool_dir: string;
  skill_dir: string;
  sha256: string;
}

export interface IdName {
  id: string;
  name: string;
}

export interface InstallEntry {
  templatePath?: string;
  configPath?: string;
  templateKind?: string;
  toolDir?: string;
  skillDir?: string;
}

export const FALLBACK_PICTURE = '/background.jpg';
export const UNNAMED_TEMPLATE = '未命名模板';

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

export function normalizeTemplate(value: unknown): TemplateRecord | null {
  if (!isObject(value)) return null;
  const tags = Array.isArray(value.tags) ? value.tags.filter((tag): tag is string => typeof tag === 'string') : [];
  return {
    slug: text(value.slug),
    name: text(value.name),
    cover_url: text(value.cover_url),
    preview_url: text(value.preview_url),
    orientation: text(value.orientation),
    tags,
    template_config: isObject(value.template_config) ? value.template_config : null,
    template_kind: value.template_kind,
    template_type: value.template_type,
    template_dir: text(value.template_dir),
    template_config_file: text(value.template_config_file),
    tool_dir: text(value.tool_dir),
    skill_dir: text(value.skill_dir),
    sha256: text(value.sha256),
  };
}

export function normalizeTemplates(value: unknown): TemplateRecord[] {
  if (!Array.isArray(value)) return [];
  const records: TemplateRecord[] = [];
  for (const item of value) {
    const record = normalizeTemplate(item);
    if (record) records.push(record);
  }
  return records;
}

export function normalizeCategoryOptions(value: unknown): IdName[] {
  if (!Array.isArray(value)) return [];
  const options: IdName[] = [];
  for (const item of value) {
    if (!isObject(item)) continue;
    const id = typeof item.id === 'number' ? String(item.id) : text(item.id);
    if (id === '') continue;
    options.push({ id, name: text(item.name) || id });
  }
  return options;
}

// The name a prompt, a notice or a card shows.
export function displayName(record: TemplateRecord): string {
  return record.name || record.slug;
}

// The folder an installed template lives in, and the slug its configuration pair is saved under.
export function templateFolderName(record: TemplateRecord): string {
  const config = record.template_config ?? {};
  for (const value of [config.template_slug, config.template_name]) {
    const trimmed = text(value).trim();
    if (trimmed) return trimmed;
  }
  return record.slug;
}

export function videoTemplateType(record: TemplateRecord, entry?: InstallEntry): VideoTemplateType {
  const config = record.template_config ?? {};
  const candidates = [record.template_kind, record.template_type, config.template_kind, config.template_type, entry?.templateKind];
  const found = candidates.find((value) => value !== null && value !== undefined);
  const kind = found === undefined ? '' : String(found).toLowerCase();
  return kind === 'replica' || kind === 'complete_draft_template' ? 'replica' : 'standard';
}

export function videoTemplateTypeLabel(type: VideoTemplateType): string {
  return type === 'replica' ? '复刻模板' : '通用模板';
}

export function orientationOf(record: TemplateRecord): 'portrait' | 'landscape' {
  const value = record.orientation || text(record.template_config?.orientation);
  return value === 'landscape' ? 'landscape' : 'portrait';
}

function countOf(value: unknown): number | null {
  return Array.isArray(value) ? value.length : null;
}

export function slotCounts(record: TemplateRecord) {
  const config = record.template_config ?? {};
  const styleCount = config.subtitle_style_count;
  return {
    text: countOf(config.text_slots) ?? 0,
    media: countOf(config.media_slots) ?? 0,
    title: countOf(config.title_slots) ?? countOf(config.text_slots) ?? 0,
    subtitleStyles:
      countOf(config.subtitle_style_groups) ??
      (typeof styleCount === 'number' && Number.isFinite(styleCount) ? styleCount : 0),
  };
}

// The lines of a card's info tip.
export function infoLines(kind: TemplateKind, record: TemplateRecord): string[] {
  const counts = slotCounts(record);
  if (kind === 'video') return [`标题 ${counts.title} 个`, `字幕样式 ${counts.subtitleStyles} 组`];
  return [`文字 ${counts.text} 段`, `素材 ${counts.media} 个`, ...record.tags.slice(0, 4)];
}

// A web address is used as it is; anything else non-empty is a local file the shell serves.
export function mediaUrl(value: string): string {
  if (value === '') return '';
  if (value.startsWith('http://') || value.startsWith('https://')) return value;
  return assetUrl(value);
}

export function cardKey(kind: TemplateKind, record: TemplateRecord): string {
  return `${kind}:${record.slug}`;
}

export function isInstalled(entry: InstallEntry | undefined): boolean {
  return !!entry?.templatePath;
}
