// Which material library the agent is pointed at, and the two forms it is handed over in: the
// `sucai_context` of the agent context file and the one-line library name of template prompts.
import { displayPath } from '../shared/displayPath';
import type { MatchingPolicy } from './policy';
import {
  findCollection,
  findLibrary,
  idOf,
  librariesOf,
  textOf,
  type SucaiCollection,
  type SucaiLibrary,
  type SucaiSnapshot,
} from './snapshot';

// The parts of the layer's state these rules read.
export interface SucaiSelectionState {
  snapshot: SucaiSnapshot | null;
  selectedLibraryId: string;
  selectedCollectionId: string;
  defaultLibraryId: string;
  policy: MatchingPolicy;
}

export const ANALYSIS_BATCH_LIMIT = 10;

// The default library, else the selected one, else the selected collection's, else the least
// recently updated; ids the snapshot does not hold are passed over.
export function currentSucaiLibrary(state: SucaiSelectionState): SucaiLibrary | null {
  const { snapshot } = state;
  const collection = findCollection(snapshot, state.selectedCollectionId);
  const found =
    findLibrary(snapshot, state.defaultLibraryId) ??
    findLibrary(snapshot, state.selectedLibraryId) ??
    findLibrary(snapshot, idOf({ id: collection?.library_id }));
  if (found) return found;
  const libraries = librariesOf(snapshot);
  return libraries.length > 0 ? libraries[libraries.length - 1] : null;
}

export function selectedSucaiCollection(state: SucaiSelectionState): SucaiCollection | null {
  return findCollection(state.snapshot, state.selectedCollectionId) ?? null;
}

export interface SucaiContext {
  db_path: string;
  library_id: string;
  library_name: string;
  library_root: string;
  current_library_id: string;
  current_library_name: string;
  current_library_root: string;
  collection_id: string;
  collection_name: string;
  analysis_batch_limit: number;
  matching_policy: MatchingPolicy;
}

// The value of `sucai_context`; null without a database path or a library.
export function sucaiContext(state: SucaiSelectionState): SucaiContext | null {
  const dbPath = textOf(state.snapshot?.db_path);
  const library = currentSucaiLibrary(state);
  if (!dbPath || !library) return null;
  const collection = selectedSucaiCollection(state);
  const id = idOf(library);
  const name = textOf(library.name);
  const root = displayPath(textOf(library.root_path));
  return {
    db_path: displayPath(dbPath),
    library_id: id,
    library_name: name,
    library_root: root,
    current_library_id: id,
    current_library_name: name,
    current_library_root: root,
    collection_id: collection ? idOf(collection) : '',
    collection_name: collection ? textOf(collection.name) : '',
    analysis_batch_limit: ANALYSIS_BATCH_LIMIT,
    matching_policy: { ...state.policy },
  };
}

// "素材库：{library}" (with " / {collection}" when a named collection is selected); empty without a library.
export function sucaiLibraryLine(state: SucaiSelectionState): string {
  const library = currentSucaiLibrary(state);
  if (!library) return '';
  const collectionName = textOf(selectedSucaiCollection(state)?.name);
  const libraryName = textOf(library.name);
  return collectionName ? `素材库：${libraryName} / ${collectionName}` : `素材库：${libraryName}`;
}
