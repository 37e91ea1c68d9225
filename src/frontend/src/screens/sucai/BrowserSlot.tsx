// Where the material search and results browser goes: over all libraries on the search page, or
// over one library on its detail page. Until the browser lands the slot stays empty.

export interface SearchRequest {
  query: string;
  version: number;
}

export interface BrowserSlotProps {
  // null: every library (the search page).
  libraryId: string | null;
  searchRequest?: SearchRequest;
  // Raised by "补全缩略图": the browser starts the thumbnail job for its library.
  thumbnailRequestVersion?: number;
}

export function BrowserSlot({ libraryId }: BrowserSlotProps) {
  return <div className="sucai-browser" data-library={libraryId ?? ''} />;
}
