// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { currentSucaiLibrary, sucaiContext, sucaiLibraryLine, type SucaiSelectionState } from './context';
import { DEFAULT_MATCHING_POLICY } from './policy';
import type { SucaiSnapshot } from './snapshot';

// Libraries as the snapshot lists them: most recently updated first.
const snapshot: SucaiSnapshot = {
  db_path: '\\\\?\\C:\\Users\\u\\sucai.db',
  libraries: [
    { id: 'lib-new', name: '云南旅游素材', root_path: '\\\\?\\UNC\\nas\\素材\\云南' },
    { id: 'lib-old', name: '城市夜景', root_path: '/home/u/素材/夜景' },
  ],
  collections: [
    { id: 'col-1', name: '洱海', library_id: 'lib-new' },
    { id: 'col-2', name: '', library_id: 'lib-old' },
  ],
};

function state(patch: Partial<SucaiSelectionState> = {}): SucaiSelectionState {
  return {
    snapshot,
    selectedLibraryId: '',
    selectedCollectionId: '',
    defaultLibraryId: '',
    policy: { ...DEFAULT_MATCHING_POLICY },
    ...patch,
  };
}

describe('currentSucaiLibrary', () => {
  const cases: { name: string; patch: Partial<SucaiSelectionState>; id: string | null }[] = [
    { name: 'nothing chosen: the least recently updated of two', patch: {}, id: 'lib-old' },
    { name: 'default wins over selected', patch: { defaultLibraryId: 'lib-old', selectedLibraryId: 'lib-new' }, id: 'lib-old' },
    { name: 'selected when no default', patch: { selectedLibraryId: 'lib-new' }, id: 'lib-new' },
    { name: 'unknown default is passed over', patch: { defaultLibraryId: 'gone', selectedLibraryId: 'lib-new' }, id: 'lib-new' },
    { name: 'the selected collection names its library', patch: { selectedCollectionId: 'col-1' }, id: 'lib-new' },
    { name: 'unknown ids fall through to the last library', patch: { defaultLibraryId: 'x', selectedLibraryId: 'y', selectedCollectionId: 'z' }, id: 'lib-old' },
    { name: 'no snapshot', patch: { snapshot: null }, id: null },
    { name: 'no libraries', patch: { snapshot: { db_path: '/d', libraries: [] } }, id: null },
  ];
  it.each(cases)('$name', (c) => {
    const found = currentSucaiLibrary(state(c.patch));
    expect(found ? found.id : null).toBe(c.id);
  });
});

describe('sucaiContext', () => {
  it('keeps its keys in order, shows paths without extended prefixes and repeats the library', () => {
    const policy = { ...DEFAULT_MATCHING_POLICY, mode: 'recent' as const, recent_video_count: 20 };
    const context = sucaiContext(state({ selectedCollectionId: 'col-1', policy }));
    expect(JSON.stringify(context, null, 2)).toBe(`{
  "db_path": "C:\\\\Users\\\\u\\\\sucai.db",
  "library_id": "lib-new",
  "library_name": "云南旅游素材",
  "library_root": "\\\\\\\\nas\\\\素材\\\\云南",
  "current_library_id": "lib-new",
  "current_library_name": "云南旅游素材",
  "current_library_root": "\\\\\\\\nas\\\\素材\\\\云南",
  "collection_id": "col-1",
  "collection_name": "洱海",
  "analysis_batch_limit": 10,
  "matching_policy": {
    "enabled": true,
    "mode": "recent",
    "recent_video_count": 20,
    "max_usage_count": 1,
    "fallback": "least_used"
  }
}`);
  });

  it('gives empty collection texts when the selected collection is unknown', () => {
    expect(sucaiContext(state({ selectedCollectionId: 'gone' }))).toMatchObject({
      library_id: 'lib-old',
      collection_id: '',
      collection_name: '',
    });
  });

  const empties: { name: string; snapshot: SucaiSnapshot | null }[] = [
    { name: 'no snapshot', snapshot: null },
    { name: 'no database path', snapshot: { ...snapshot, db_path: '' } },
    { name: 'no library', snapshot: { db_path: '/d/sucai.db', libraries: [] } },
  ];
  it.each(empties)('is null with $name', (c) => expect(sucaiContext(state({ snapshot: c.snapshot }))).toBeNull());
});

describe('sucaiLibraryLine', () => {
  const cases: { name: string; patch: Partial<SucaiSelectionState>; line: string }[] = [
    { name: 'library alone', patch: { selectedLibraryId: 'lib-new' }, line: '素材库：云南旅游素材' },
    { name: 'library and named collection', patch: { selectedCollectionId: 'col-1' }, line: '素材库：云南旅游素材 / 洱海' },
    { name: 'a collection without a name is left out', patch: { selectedCollectionId: 'col-2' }, line: '素材库：城市夜景' },
    { name: 'no library', patch: { snapshot: { db_path: '/d', libraries: [] } }, line: '' },
  ];
  it.each(cases)('$name', (c) => expect(sucaiLibraryLine(state(c.patch))).toBe(c.line));
});
