// The title bar's search field for the preset screens: the text being typed and the query that
// the lists apply. The query is what the preset screens read.

export interface SearchSlotState {
  field: string;
  applied: string;
}

export const EMPTY_SEARCH: SearchSlotState = { field: '', applied: '' };

// Enter applies the trimmed text, unless it is the query already applied.
export function applySearch(state: SearchSlotState): SearchSlotState {
  const query = state.field.trim();
  return query === state.applied ? state : { ...state, applied: query };
}

export function clearSearch(): SearchSlotState {
  return EMPTY_SEARCH;
}

export type SearchButton = { label: '搜索中' | '搜索' | '清除'; disabled: boolean; action: 'none' | 'apply' | 'clear' } | null;

export function searchButton(state: SearchSlotState, listLoading: boolean): SearchButton {
  if (state.field === '' && state.applied === '') return null;
  if (listLoading) return { label: '搜索中', disabled: true, action: 'none' };
  // Read literally, "holds text or differs" would leave "清除" unreachable; the button applies
  // only text that would change the query and clears otherwise.
  const query = state.field.trim();
  if (query !== '' && query !== state.applied) return { label: '搜索', disabled: false, action: 'apply' };
  return { label: '清除', disabled: false, action: 'clear' };
}
