// The material database snapshot as get_sucai_db_status sends it (and every mutating material
// command under `status`). It is kept as it came: a reply may list thousands of materials, so
// nothing walks it on arrival; readers take the few fields they need, a missing count as 0.

export interface SucaiLibrary {
  id: string;
  name: string;
  root_path: string;
  material_count?: number;
  analyzed_count?: number;
  embedded_count?: number;
  pending_source_count?: number;
  [field: string]: unknown;
}

export interface SucaiCollection {
  id: string;
  name: string;
  library_id: string;
  [field: string]: unknown;
}

export interface SucaiSnapshot {
  db_path?: string;
  libraries?: SucaiLibrary[];
  collections?: SucaiCollection[];
  [field: string]: unknown;
}

export interface SucaiStorageStatus {
  library_base_dir?: string;
  library_count?: number;
  material_count?: number;
  [field: string]: unknown;
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function recordsOf<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value.filter(isRecord) as T[]) : [];
}

export function librariesOf(snapshot: SucaiSnapshot | null): SucaiLibrary[] {
  return recordsOf<SucaiLibrary>(snapshot?.libraries);
}

export function collectionsOf(snapshot: SucaiSnapshot | null): SucaiCollection[] {
  return recordsOf<SucaiCollection>(snapshot?.collections);
}

// Ids are compared as text: a record written by an outside tool may carry a number.
export function idOf(record: { id?: unknown } | null | undefined): string {
  const id = record?.id;
  return typeof id === 'string' ? id : typeof id === 'number' ? String(id) : '';
}

export function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export function countOf(value: unknown): number {
  const number = typeof value === 'number' ? value : Number(value ?? 0);
  return Number.isFinite(number) ? number : 0;
}

export function findLibrary(snapshot: SucaiSnapshot | null, id: string): SucaiLibrary | undefined {
  if (!id) return undefined;
  return librariesOf(snapshot).find((library) => idOf(library) === id);
}

export function findCollection(snapshot: SucaiSnapshot | null, id: string): SucaiCollection | undefined {
  if (!id) return undefined;
  return collectionsOf(snapshot).find((collection) => idOf(collection) === id);
}
