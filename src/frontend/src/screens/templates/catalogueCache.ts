// The catalogue cache of the template screens in local storage: one entry per category ("all"
// for none) of `{updatedAt, data}`, usable for 30 minutes. Reading never deletes; a refused write
// is ignored (the next load asks the service again); clearing a key that no longer parses removes
// the whole key.
import { KEYS, readText, removeKey, writeText } from '../../app/storage';
import { normalizeCategoryOptions, normalizeTemplates, type IdName, type TemplateKind, type TemplateRecord } from './templateRecord';

export const CATALOGUE_CACHE_MS = 30 * 60 * 1000;

export interface CatalogueData {
  templates: TemplateRecord[];
  category_options: IdName[];
}

const cacheKey = (kind: TemplateKind) => (kind === 'hot' ? KEYS.hotTemplatesCache : KEYS.videoTemplatesCache);
const entryKey = (category: string) => category || 'all';

// The stored object, or null when the key is absent or does not parse as an object.
function readMap(kind: TemplateKind): Record<string, unknown> | null {
  const stored = readText(cacheKey(kind));
  if (stored === null) return null;
  try {
    const value: unknown = JSON.parse(stored);
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export function readCatalogueCache(kind: TemplateKind, category: string, nowMs: number): CatalogueData | null {
  const entry = readMap(kind)?.[entryKey(category)];
  if (typeof entry !== 'object' || entry === null) return null;
  const { updatedAt, data } = entry as { updatedAt?: unknown; data?: unknown };
  if (typeof updatedAt !== 'number' || !Number.isFinite(updatedAt)) return null;
  if (typeof data !== 'object' || data === null) return null;
  if (nowMs - updatedAt >= CATALOGUE_CACHE_MS) return null;
  const { templates, category_options: options } = data as { templates?: unknown; category_options?: unknown };
  return { templates: normalizeTemplates(templates), category_options: normalizeCategoryOptions(options) };
}

export function writeCatalogueCache(kind: TemplateKind, category: string, data: CatalogueData, nowMs: number): void {
  const map = readMap(kind) ?? {};
  map[entryKey(category)] = { updatedAt: nowMs, data };
  let stored: string;
  try {
    stored = JSON.stringify(map);
  } catch {
    return;
  }
  // A full storage only costs a later request.
  writeText(cacheKey(kind), stored);
}

export function clearCatalogueCache(kind: TemplateKind, category: string): void {
  if (readText(cacheKey(kind)) === null) return;
  const map = readMap(kind);
  if (!map) {
    removeKey(cacheKey(kind));
    return;
  }
  delete map[entryKey(category)];
  writeText(cacheKey(kind), JSON.stringify(map));
}
