// The cover library, the music library and the packaging library as the settings tab, the cover
// page and the two resource dialogs read them: pills, counts, search, detail rows and the
// player's time text. Exports: the answer types, their readers and the derived values below.
export interface CoverTemplate {
  template_id: string;
  name?: string;
  preview_path?: string;
  has_background?: boolean;
  groups?: { text_slots?: { max_chars?: number }[] }[];
}

export interface CoverLibrary {
  default_template_id?: string | null;
  templates?: CoverTemplate[];
}

export interface BgmItem {
  bgm_id: string;
  name?: string;
  file_path?: string;
}

export interface BgmPackage {
  package_id: string;
  name?: string;
  source_type?: string;
  enabled?: boolean;
  resources?: { bgm_ref?: string; name?: string }[];
}

export interface BgmLibrary {
  items?: BgmItem[];
  resource_packages?: BgmPackage[];
}

export type ResourceKind = 'sound' | 'sticker' | 'flower_text' | 'video_effect' | 'transition';

export interface PackagingResource {
  resource_ref: string;
  kind?: string;
  name?: string;
  enabled?: boolean;
}

export interface PackagingPackage {
  package_id: string;
  name?: string;
  source_type?: string;
  enabled?: boolean;
  counts?: Partial<Record<ResourceKind, number>>;
  resources?: PackagingResource[];
}

export interface PackagingLibrary {
  packages?: PackagingPackage[];
}

export interface PresetCandidate {
  folder_path: string;
  name?: string;
  folder_name?: string;
}

export interface Pill {
  label: string;
  ok: boolean;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function listOf<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value.filter(isRecord) as unknown as T[]) : [];
}

// ---- cover templates ----------------------------------------------------------------------

export function readCoverLibrary(answer: unknown): CoverLibrary {
  const body = isRecord(answer) ? answer : {};
  return { default_template_id: text(body.default_template_id), templates: listOf<CoverTemplate>(body.templates) };
}

export function coverName(template: CoverTemplate): string {
  return text(template.name) || template.template_id;
}

// "管理" until the library was read; then the default's name, or "不使用".
export function coverPill(library: CoverLibrary | null): Pill {
  if (!library) return { label: '管理', ok: false };
  const id = text(library.default_template_id);
  const found = id ? (library.templates ?? []).find((template) => template.template_id === id) : undefined;
  return { label: found ? coverName(found) : '不使用', ok: id !== '' };
}

export function matchesCoverSearch(template: CoverTemplate, search: string): boolean {
  const needle = search.trim().toLowerCase();
  if (!needle) return true;
  return `${text(template.name)} ${template.template_id}`.toLowerCase().includes(needle);
}

export function coverSlotText(template: CoverTemplate): string {
  const slots = template.groups?.[0]?.text_slots ?? [];
  return slots.map((slot, index) => `文字${index + 1} ≤${typeof slot.max_chars === 'number' ? slot.max_chars : 0}字`).join(' · ');
}

// ---- background music ---------------------------------------------------------------------

export function readBgmLibrary(answer: unknown): BgmLibrary {
  const body = isRecord(answer) ? answer : {};
  return {
    items: listOf<BgmItem>(body.items),
    resource_packages: listOf<BgmPackage>(body.resource_packages).map((pack) => ({ ...pack, resources: listOf(pack.resources) })),
  };
}

export function readCandidates(answer: unknown): PresetCandidate[] {
  return isRecord(answer) ? listOf<PresetCandidate>(answer.presets).filter((preset) => text(preset.folder_path) !== '') : [];
}

export function candidateLabel(candidate: PresetCandidate): string {
  return text(candidate.name) || text(candidate.folder_name);
}

// Every package's resources, disabled ones included.
export function bgmResourceCount(library: BgmLibrary): number {
  return (library.resource_packages ?? []).reduce((sum, pack) => sum + (pack.resources?.length ?? 0), 0);
}

// Known only after the music dialog loaded the library: local songs plus enabled packages' resources.
export function bgmPill(library: BgmLibrary | null): Pill {
  if (!library) return { label: '管理', ok: false };
  const packages = library.resource_packages ?? [];
  const count = (library.items?.length ?? 0)
    + packages.filter((pack) => pack.enabled === true).reduce((sum, pack) => sum + (pack.resources?.length ?? 0), 0);
  if (count > 0) return { label: `${count} 首`, ok: true };
  if (packages.length > 0) return { label: '已停用', ok: false };
  return { label: '管理', ok: false };
}

export function songName(item: BgmItem): string {
  return text(item.name) || item.bgm_id;
}

export function packageName(pack: { package_id: string; name?: string }): string {
  return text(pack.name) || pack.package_id;
}

export function sourceLabel(pack: { source_type?: string }): string {
  return pack.source_type === 'builtin' ? '软件默认' : '用户自定义';
}

// "m:ss"; anything that is not a finite, non-negative number reads "0:00".
export function timeText(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '0:00';
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

// ---- packaging ----------------------------------------------------------------------------

export const RESOURCE_KINDS: readonly [ResourceKind, string][] = [
  ['sound', '音效'],
  ['sticker', '贴纸'],
  ['flower_text', '花字'],
  ['video_effect', '特效'],
  ['transition', '转场'],
];

export function kindLabel(kind: unknown): string {
  return RESOURCE_KINDS.find(([id]) => id === kind)?.[1] ?? text(kind);
}

export function readPackagingLibrary(answer: unknown): PackagingLibrary {
  const body = isRecord(answer) ? answer : {};
  return {
    packages: listOf<PackagingPackage>(body.packages).map((pack) => ({
      ...pack,
      counts: isRecord(pack.counts) ? pack.counts : {},
      resources: listOf<PackagingResource>(pack.resources),
    })),
  };
}

export function packagingPill(library: PackagingLibrary | null): Pill {
  const packages = library?.packages ?? [];
  if (!library || packages.length === 0) return { label: '管理', ok: false };
  return { label: `${packages.length} 个包`, ok: packages.some((pack) => pack.enabled === true) };
}

export function kindCount(pack: PackagingPackage, kind: ResourceKind): number {
  const value = pack.counts?.[kind];
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export interface DetailRow {
  resource: PackagingResource;
  pack: PackagingPackage;
}

// The resources of enabled packages that match the kind tab ("all" for every kind).
export function detailRows(library: PackagingLibrary, tab: ResourceKind | 'all'): DetailRow[] {
  const rows: DetailRow[] = [];
  for (const pack of library.packages ?? []) {
    if (pack.enabled !== true) continue;
    for (const resource of pack.resources ?? []) {
      if (tab === 'all' || resource.kind === tab) rows.push({ resource, pack });
    }
  }
  return rows;
}
