// The results browser as the material screen places it: over all libraries on the search page, or
// over one library on its detail page. It searches through the material state layer, and every
// new snapshot of that layer refreshes the shown page in place.
import { useFrame } from '../../app/frameContext';
import { librariesOf } from '../../sucai/snapshot';
import { useSucaiValue } from '../../sucai/useSucai';
import { ResultsBrowser, type SearchRequest } from './browser/ResultsBrowser';
import type { TableSlot } from './table/useMaterialTable';

export type { SearchRequest };

export interface BrowserSlotProps {
  // null: every library (the search page).
  libraryId: string | null;
  // False while the page holding the browser is hidden.
  active: boolean;
  searchRequest?: SearchRequest;
  // Raised by "补全缩略图": the browser starts the thumbnail job for its library.
  thumbnailRequestVersion?: number;
  // The material table of the list view, its selection toolbar and the details opener.
  table?: TableSlot;
}

export function BrowserSlot({ libraryId, active, searchRequest, thumbnailRequestVersion, table }: BrowserSlotProps) {
  const layer = useFrame().sucai;
  const snapshot = useSucaiValue(layer, 'sucaiDbStatus');
  return (
    <ResultsBrowser libraryId={libraryId} libraries={librariesOf(snapshot)} active={active} searchRequest={searchRequest}
      refreshKey={snapshot} onSearch={layer.searchSucaiMaterials}
      onDelete={(material) => layer.deleteSucaiMaterial(material, { throwOnError: true })}
      thumbnailRequestVersion={thumbnailRequestVersion} listContent={table?.listContent} selectionToolbar={table?.selectionToolbar}
      onResults={table?.onResults} onClearSelection={table?.onClearSelection} onEdit={table?.onEdit} />
  );
}
