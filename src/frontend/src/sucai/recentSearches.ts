// The recent-search list of the material screen: session storage, newest first, with a copy in
// memory for when storage cannot be read or written. The home input and every results browser
// share the one list.
import { KEYS, readText, writeText } from '../app/storage';
import { QUERY_LIMIT } from './search';

export const RECENT_SEARCH_COUNT = 10;
// A stored value longer than this is not parsed at all.
export const RECENT_READ_LIMIT = 100_000;

export function normalizeRecentSearches(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const out: string[] = [];
  for (const entry of value) {
    if (typeof entry !== 'string') continue;
    const text = entry.trim();
    if (!text || text.length > QUERY_LIMIT || out.includes(text)) continue;
    out.push(text);
    if (out.length === RECENT_SEARCH_COUNT) break;
  }
  return out;
}

// Trimmed and cut to the query limit, as a submitted query is.
export function searchText(text: string): string {
  return text.trim().slice(0, QUERY_LIMIT);
}

export interface RecentSearchArea {
  read(): string | null;
  write(text: string): void;
}

export interface RecentSearches {
  read(): string[];
  write(list: unknown[]): void;
  // The list after remembering `text` (unchanged for an empty text).
  remember(text: string): string[];
}

export function createRecentSearches(area: RecentSearchArea): RecentSearches {
  let copy: string[] = [];
  const read = () => {
    try {
      const text = area.read();
      if (text !== null && text.length <= RECENT_READ_LIMIT) {
        const parsed: unknown = JSON.parse(text);
        if (Array.isArray(parsed)) copy = normalizeRecentSearches(parsed);
      }
    } catch {
      // An unreadable value leaves the copy as it was.
    }
    return copy;
  };
  const write = (list: unknown[]) => {
    copy = normalizeRecentSearches(list);
    try {
      area.write(JSON.stringify(copy));
    } catch {
      // The copy in memory serves until storage works again.
    }
  };
  return {
    read,
    write,
    remember(text) {
      const entry = searchText(text);
      if (entry) write([entry, ...read()]);
      return copy;
    },
  };
}

export const recentSearches = createRecentSearches({
  read: () => readText(KEYS.recentSearches, 'session'),
  write: (text) => {
    writeText(KEYS.recentSearches, text, 'session');
  },
});
