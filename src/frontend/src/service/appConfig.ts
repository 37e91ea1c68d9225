// The application config and the update info as the page reads them from the service's answers,
// with their defaults, and the comparison of version texts. Exports: AppConfig, DEFAULT_APP_CONFIG,
// normalizeAppConfig, UpdateInfo, normalizeUpdateInfo, compareVersions.
import { APP_VERSION, DEFAULT_APP_LINKS, type AppLinks } from './addresses';

export interface AppConfig extends AppLinks {
  version: string;
  configVersion: string;
  adTitle: string;
  communityTitle: string;
}

export const DEFAULT_APP_CONFIG: Readonly<AppConfig> = Object.freeze({
  version: APP_VERSION,
  configVersion: '2026.08.21',
  ...DEFAULT_APP_LINKS,
  adTitle: '活动入口',
  communityTitle: '交流群',
});

type JsonObject = Record<string, unknown>;

function objectAt(value: unknown, ...path: string[]): JsonObject | undefined {
  let current = value;
  for (const key of path) {
    if (current === null || typeof current !== 'object' || Array.isArray(current)) return undefined;
    current = (current as JsonObject)[key];
  }
  return current !== null && typeof current === 'object' && !Array.isArray(current) ? (current as JsonObject) : undefined;
}

// A non-empty text, or undefined for anything else (absent, empty or of another type).
function text(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

export function normalizeAppConfig(answer: unknown, defaults: Readonly<AppConfig> = DEFAULT_APP_CONFIG): AppConfig {
  const root = objectAt(answer) ?? {};
  const app = objectAt(root, 'app') ?? {};
  const ad = objectAt(root, 'about', 'ad') ?? {};
  const community = objectAt(root, 'about', 'community') ?? {};
  const schema = root.schema_version;
  const schemaText = typeof schema === 'number' && Number.isFinite(schema) ? String(schema) : text(schema);
  return {
    version: defaults.version,
    configVersion: text(root.updated_at) ?? text(schemaText) ?? defaults.configVersion,
    websiteUrl: text(app.homepage_url) ?? text(app.support_url) ?? defaults.websiteUrl,
    adImageUrl: text(ad.image_url) ?? defaults.adImageUrl,
    adLinkUrl: text(ad.link_url) ?? defaults.adLinkUrl,
    adTitle: text(ad.title) ?? defaults.adTitle,
    communityQrUrl: text(community.qr_url) ?? defaults.communityQrUrl,
    communityTitle: text(community.title) ?? defaults.communityTitle,
    settingHelpVideoUrl: text(app.setting_help_video_url) ?? defaults.settingHelpVideoUrl,
    aiEditingHelpVideoUrl: text(app.ai_editing_help_video_url) ?? defaults.aiEditingHelpVideoUrl,
    promotionMaterialUrl: text(app.promotion_material_url) ?? defaults.promotionMaterialUrl,
  };
}

export interface UpdateInfo {
  enabled: boolean;
  latestVersion: string;
  mandatory: boolean;
  notes: string[];
  downloadUrl: string;
  fileName: string;
  sha256: string;
  sizeBytes: number | null;
}

function noteList(value: unknown): string[] | undefined {
  if (Array.isArray(value)) return value.filter((entry): entry is string => typeof entry === 'string');
  if (typeof value === 'string') return [value];
  return undefined;
}

// The last non-empty path segment of a URL, percent-decoded; empty when the URL does not parse.
function fileNameOf(url: string): string {
  if (url === '') return '';
  try {
    const segments = new URL(url).pathname.split('/').filter(Boolean);
    return segments.length ? decodeURIComponent(segments[segments.length - 1]) : '';
  } catch {
    return '';
  }
}

// `platform` is the runtime platform's name: a client takes only the package built for it.
export function normalizeUpdateInfo(answer: unknown, platform: string, appVersion = APP_VERSION): UpdateInfo {
  const root = objectAt(answer) ?? {};
  const ownPackage = (platform ? objectAt(root, 'downloads', platform) : undefined) ?? {};
  const downloadUrl = text(root.download_url) ?? text(ownPackage.url) ?? '';
  const size = ownPackage.size_bytes;
  return {
    enabled: root.enabled === true,
    latestVersion: text(root.latest_version) ?? text(root.version) ?? appVersion,
    mandatory: root.mandatory === true || root.force_update === true,
    notes: noteList(root.notes) ?? noteList(root.release_notes) ?? [],
    downloadUrl,
    fileName: text(root.file_name) ?? fileNameOf(downloadUrl),
    sha256: text(root.sha256) ?? text(ownPackage.sha256) ?? '',
    sizeBytes: typeof size === 'number' && Number.isFinite(size) && size >= 0 ? size : null,
  };
}

function versionParts(version: string): number[] {
  const trimmed = version.replace(/^[vV]/, '');
  return trimmed.split('.').map((part) => {
    const digits = /^\d+/.exec(part);
    return digits ? Number(digits[0]) : 0;
  });
}

// Negative when a is older than b, positive when newer, 0 when equal.
export function compareVersions(a: string, b: string): number {
  const left = versionParts(a);
  const right = versionParts(b);
  for (let i = 0; i < Math.max(left.length, right.length); i += 1) {
    const difference = (left[i] ?? 0) - (right[i] ?? 0);
    if (difference !== 0) return Math.sign(difference);
  }
  return 0;
}
