// The material search: keyword matching always, plus semantic similarity when the user is logged in
// and the searched libraries hold vectors. The query's vector comes from the maker's service and is
// cached per text; a vector that cannot be had never fails the search, it only turns the keyword
// message into the fallback one.
import { messageOf } from '../bridge';
import { countOf, idOf, isRecord, librariesOf, textOf, type SucaiSnapshot } from './snapshot';

export const QUERY_LIMIT = 500;
export const QUERY_TOO_LONG = '搜索内容最多 500 字。';
export const VECTOR_UNAVAILABLE = '搜索向量暂不可用。';
export const KEYWORD_FALLBACK = '智能搜索暂不可用，当前使用关键词搜索。';
export const VECTOR_CACHE_SIZE = 32;
export const SEARCH_ITEM_ID = 'manual-search';
export const DEFAULT_PAGE_LIMIT = 24;

export type MediaType = '' | 'video' | 'image';

export interface SucaiSearchRequest {
  query: string;
  libraryId?: string | null;
  mediaType?: MediaType;
  offset?: number;
  limit?: number;
}

// One finished material as the search lists it.
export interface SucaiMaterial {
  id: string;
  file_name?: string;
  library_name?: string;
  path?: string;
  type?: string;
  duration_sec?: number | null;
  width?: number | null;
  height?: number | null;
  orientation?: string;
  summary?: string;
  keywords_json?: string;
  [field: string]: unknown;
}

export interface SucaiSearchReply {
  materials: SucaiMaterial[];
  total: number;
  offset: number;
  limit: number;
  has_more: boolean;
  mode: string;
  // "" when the backend gives no note.
  message: string;
}

export interface QueryVector {
  vector: number[];
  provider: string;
  model: string;
}

export interface SucaiSearchDeps {
  token(): string;
  snapshot(): SucaiSnapshot | null;
  // The service's vector of one text (its own short time limit is the caller's).
  requestVector(text: string, token: string): Promise<unknown>;
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
}

// The vector of the search item in a service answer; anything short of a usable one is refused.
export function queryVectorOf(answer: unknown): QueryVector {
  if (isRecord(answer) && Array.isArray(answer.embeddings)) {
    const item = answer.embeddings.find((entry) => isRecord(entry) && entry.id === SEARCH_ITEM_ID);
    const vector = isRecord(item) ? item.embedding : undefined;
    const provider = textOf(answer.provider);
    const model = textOf(answer.model);
    if (
      Array.isArray(vector) && vector.length > 0 && vector.every((value) => typeof value === 'number' && Number.isFinite(value)) &&
      provider && model
    ) {
      return { vector: vector as number[], provider, model };
    }
  }
  throw VECTOR_UNAVAILABLE;
}

// The vectors a search over one library (or all) could compare with.
export function searchableVectorCount(snapshot: SucaiSnapshot | null, libraryId: string | null | undefined): number {
  const libraries = librariesOf(snapshot);
  if (libraryId) return countOf(libraries.find((library) => idOf(library) === libraryId)?.embedded_count);
  return libraries.reduce((sum, library) => sum + countOf(library.embedded_count), 0);
}

function numberOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

export function searchReplyOf(reply: unknown): SucaiSearchReply {
  const body = isRecord(reply) ? reply : {};
  const materials = Array.isArray(body.materials)
    ? body.materials.filter(isRecord).map((material) => ({ ...material, id: idOf(material) }) as SucaiMaterial)
    : [];
  return {
    materials,
    total: Math.max(0, numberOr(body.total, materials.length)),
    offset: Math.max(0, numberOr(body.offset, 0)),
    limit: numberOr(body.limit, DEFAULT_PAGE_LIMIT),
    has_more: body.has_more === true,
    mode: textOf(body.mode),
    message: textOf(body.message),
  };
}

export function createSucaiSearch(deps: SucaiSearchDeps): (request: SucaiSearchRequest) => Promise<SucaiSearchReply> {
  // Insertion order is age: the first key is the oldest entry.
  const cache = new Map<string, Promise<QueryVector>>();
  let cacheToken = '';

  const vectorFor = (query: string, token: string): Promise<QueryVector> => {
    const cached = cache.get(query);
    if (cached) return cached;
    const pending = deps.requestVector(query, token).then(queryVectorOf);
    cache.set(query, pending);
    if (cache.size > VECTOR_CACHE_SIZE) cache.delete(cache.keys().next().value as string);
    return pending;
  };

  return async (request) => {
    const query = request.query.trim();
    if (query.length > QUERY_LIMIT) throw QUERY_TOO_LONG;
    const token = deps.token();
    if (token !== cacheToken) {
      cache.clear();
      cacheToken = token;
    }
    const libraryId = request.libraryId || null;
    let vector: QueryVector | null = null;
    let unavailable = false;
    if (query && token && searchableVectorCount(deps.snapshot(), libraryId) > 0) {
      const pending = vectorFor(query, token);
      try {
        vector = await pending;
      } catch (reason) {
        // Only this entry goes: a newer request for the text may already have replaced it.
        if (cache.get(query) === pending) cache.delete(query);
        unavailable = true;
        console.warn(messageOf(reason));
      }
    }
    const reply = searchReplyOf(
      await deps.invoke('search_sucai_materials', {
        query,
        libraryId,
        mediaType: request.mediaType || null,
        offset: request.offset ?? 0,
        limit: request.limit ?? DEFAULT_PAGE_LIMIT,
        queryEmbedding: vector?.vector ?? null,
        embeddingProvider: vector?.provider ?? null,
        embeddingModel: vector?.model ?? null,
      }),
    );
    if (unavailable && reply.mode === 'keyword') reply.message = KEYWORD_FALLBACK;
    return reply;
  };
}
