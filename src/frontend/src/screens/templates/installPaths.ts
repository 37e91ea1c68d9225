// Where installed online templates lie, keyed by catalogue slug and kept in local storage. The
// older form (a plain folder string) reads as an entry with that folder; the whole map is written
// back on every change.
import { KEYS, readText, writeText } from '../../app/storage';
import { templateFolderName, type InstallEntry, type TemplateKind, type TemplateRecord } from './templateRecord';

export type InstallPaths = Record<string, InstallEntry>;

const pathsKey = (kind: TemplateKind) => (kind === 'hot' ? KEYS.hotTemplateInstallPaths : KEYS.videoTemplateInstallPaths);
const ENTRY_FIELDS = ['templatePath', 'configPath', 'templateKind', 'toolDir', 'skillDir'] as const;

function entryOf(value: unknown): InstallEntry | null {
  if (typeof value === 'string') return { templatePath: value };
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const entry: InstallEntry = {};
  for (const field of ENTRY_FIELDS) {
    const member = (value as Record<string, unknown>)[field];
    if (typeof member === 'string') entry[field] = member;
  }
  return entry;
}

export function readInstallPaths(kind: TemplateKind): InstallPaths {
  const stored = readText(pathsKey(kind));
  if (stored === null) return {};
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return {};
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return {};
  const paths: InstallPaths = {};
  for (const [slug, member] of Object.entries(value)) {
    const entry = entryOf(member);
    if (entry) paths[slug] = entry;
  }
  return paths;
}

export function writeInstallPaths(kind: TemplateKind, paths: InstallPaths): void {
  writeText(pathsKey(kind), JSON.stringify(paths));
}

const textOr = (value: unknown): string | undefined => (typeof value === 'string' ? value : undefined);

// One scan's answer merged into the map: each template's folder (looked up by folder name, else
// by slug) replaces its path, and keeps what the scan does not know (tool and skill folders). A
// listed template the scan no longer finds loses its entry: its folder is gone.
export function mergeScan(current: InstallPaths, templates: readonly TemplateRecord[], scan: unknown): InstallPaths {
  const answer = typeof scan === 'object' && scan !== null && !Array.isArray(scan) ? (scan as Record<string, unknown>) : {};
  const next: InstallPaths = { ...current };
  for (const record of templates) {
    const found = answer[templateFolderName(record)] ?? answer[record.slug];
    const info = typeof found === 'object' && found !== null ? (found as Record<string, unknown>) : {};
    const templatePath = textOr(info.template_path);
    if (!templatePath) {
      delete next[record.slug];
      continue;
    }
    const previous = current[record.slug] ?? {};
    const entry: InstallEntry = { templatePath };
    const configPath = textOr(info.config_path) || previous.configPath;
    const templateKind = textOr(info.template_kind) || previous.templateKind;
    if (configPath !== undefined) entry.configPath = configPath;
    if (templateKind !== undefined) entry.templateKind = templateKind;
    if (previous.toolDir !== undefined) entry.toolDir = previous.toolDir;
    if (previous.skillDir !== undefined) entry.skillDir = previous.skillDir;
    next[record.slug] = entry;
  }
  return next;
}

// The configuration a prompt names: the install entry's, else a local record's own file.
export function configEntryOf(record: TemplateRecord, entry: InstallEntry | undefined): InstallEntry | null {
  if (entry?.configPath) return entry;
  if (record.template_config_file) {
    return {
      templatePath: record.template_dir,
      configPath: record.template_config_file,
      toolDir: record.tool_dir,
      skillDir: record.skill_dir,
    };
  }
  return null;
}
