// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { invoke, type Json } from '../bridge';
import { installFakeTransport, type FakeTransport } from '../testing/fakeTransport';
import { createSucaiSearch, KEYWORD_FALLBACK, QUERY_TOO_LONG, queryVectorOf, searchableVectorCount, type SucaiSearchReply } from './search';
import type { SucaiSnapshot } from './snapshot';

const KEYWORD_NOTE = '当前使用关键词搜索';

// Shaped as search_sucai_materials answers.
function searchAnswer(args: Record<string, unknown>): Json {
  const semantic = Array.isArray(args.queryEmbedding);
  return {
    materials: [{ id: 'lib-a-m1', file_name: 'clip-0001.mp4', path: '/data/lib-a/clip-0001.mp4', type: 'video', duration_sec: 3 }],
    total: 1, offset: args.offset as number, limit: args.limit as number, has_more: false,
    mode: semantic ? 'semantic' : 'keyword',
    message: semantic || !args.query ? '' : KEYWORD_NOTE,
  };
}

const GOOD = { provider: 'fake', model: 'embed-1', embeddings: [{ id: 'manual-search', embedding: [0.5, 0.25] }] };

interface Deferred {
  text: string;
  token: string;
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

let fake: FakeTransport & { restore(): void };
let token: string;
let vectors: Deferred[];
let snapshot: SucaiSnapshot;
let search: ReturnType<typeof createSucaiSearch>;

beforeEach(() => {
  fake = installFakeTransport({ search_sucai_materials: searchAnswer });
  token = 'token-1';
  vectors = [];
  snapshot = { libraries: [{ id: 'lib-a', name: 'A', root_path: '/a', embedded_count: 3 }, { id: 'lib-b', name: 'B', root_path: '/b' }] };
  search = createSucaiSearch({
    token: () => token,
    snapshot: () => snapshot,
    requestVector: (text, used) =>
      new Promise((resolve, reject) => {
        vectors.push({ text, token: used, resolve, reject });
      }),
    invoke: (name, args) => invoke(name, args as Record<string, Json>),
  });
});
afterEach(() => fake.restore());

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// Starts a search, answers its vector request (when one is made) with `answer`, and returns the reply.
async function searchAnswering(query: string, answer: unknown, libraryId: string | null = null): Promise<SucaiSearchReply> {
  const before = vectors.length;
  const pending = search({ query, libraryId });
  await settle();
  if (vectors.length > before) vectors[vectors.length - 1].resolve(answer);
  return pending;
}

describe('the reply check of a query vector', () => {
  it.each([
    ['an empty array', { ...GOOD, embeddings: [{ id: 'manual-search', embedding: [] }] }],
    ['a text element', { ...GOOD, embeddings: [{ id: 'manual-search', embedding: [0.1, '0.2'] }] }],
    ['an infinite element', { ...GOOD, embeddings: [{ id: 'manual-search', embedding: [0.1, Infinity] }] }],
    ['provider ""', { ...GOOD, provider: '' }],
    ['model missing', { provider: 'fake', embeddings: GOOD.embeddings }],
    ['no manual-search item', { ...GOOD, embeddings: [{ id: 'other', embedding: [1] }] }],
    ['no body', null],
  ])('%s reads as unavailable', (_name, answer) => {
    expect(() => queryVectorOf(answer)).toThrow();
  });

  it('takes the search item of a good answer', () => {
    expect(queryVectorOf(GOOD)).toEqual({ vector: [0.5, 0.25], provider: 'fake', model: 'embed-1' });
  });
});

describe('searching', () => {
  it('refuses a 501-character query before any request', async () => {
    await expect(search({ query: ` ${'字'.repeat(501)} ` })).rejects.toBe(QUERY_TOO_LONG);
    expect(vectors).toHaveLength(0);
    expect(fake.callsTo('search_sucai_materials')).toHaveLength(0);
    await searchAnswering('字'.repeat(500), GOOD);
    expect(vectors).toHaveLength(1);
    expect(fake.callsTo('search_sucai_materials')).toHaveLength(1);
  });

  it.each([
    ['no vectors in any library', () => { snapshot = { libraries: [{ id: 'lib-a', name: 'A', root_path: '/a', embedded_count: 0 }] }; }, null],
    ['no vectors in the searched library', () => {}, 'lib-b'],
    ['no login', () => { token = ''; }, null],
  ])('asks for no vector with %s and keeps the backend note', async (_name, arrange, libraryId) => {
    arrange();
    const reply = await search({ query: '海边', libraryId });
    expect(vectors).toHaveLength(0);
    expect(reply.message).toBe(KEYWORD_NOTE);
    expect(fake.callsTo('search_sucai_materials')[0].args).toMatchObject({ queryEmbedding: null, embeddingProvider: null, embeddingModel: null });
  });

  it('sends the arguments with nulls for what is absent and an empty query without a vector', async () => {
    const reply = await search({ query: '  ', mediaType: '' });
    expect(vectors).toHaveLength(0);
    expect(reply.message).toBe('');
    expect(fake.callsTo('search_sucai_materials')[0].args).toEqual({
      query: '', libraryId: null, mediaType: null, offset: 0, limit: 24, queryEmbedding: null, embeddingProvider: null, embeddingModel: null,
    });
  });

  it('searches with the vector and gives no note in semantic mode', async () => {
    const reply = await searchAnswering(' 海边 ', GOOD, 'lib-a');
    expect(vectors[0]).toMatchObject({ text: '海边', token: 'token-1' });
    expect(reply).toMatchObject({ mode: 'semantic', message: '' });
    expect(fake.callsTo('search_sucai_materials')[0].args).toMatchObject({
      query: '海边', libraryId: 'lib-a', queryEmbedding: [0.5, 0.25], embeddingProvider: 'fake', embeddingModel: 'embed-1',
    });
  });

  it('goes on in keyword mode with the fallback note, and asks again next time', async () => {
    const first = search({ query: '海边' });
    await settle();
    vectors[0].reject(new Error('请求超时，请稍后重试。'));
    expect(await first).toMatchObject({ mode: 'keyword', message: KEYWORD_FALLBACK });
    const second = await searchAnswering('海边', { ...GOOD, embeddings: [] });
    expect(vectors).toHaveLength(2);
    expect(second.message).toBe(KEYWORD_FALLBACK);
    await searchAnswering('海边', GOOD);
    expect(vectors).toHaveLength(3);
  });

  it('shares one pending vector request between two searches of the text and drops the failure for both', async () => {
    const one = search({ query: '日落' });
    const two = search({ query: '日落', offset: 24 });
    await settle();
    expect(vectors).toHaveLength(1);
    vectors[0].reject(new Error('down'));
    expect((await one).message).toBe(KEYWORD_FALLBACK);
    expect((await two).message).toBe(KEYWORD_FALLBACK);
    void search({ query: '日落' });
    await settle();
    expect(vectors).toHaveLength(2);
  });

  it('keeps 32 vectors: a 33rd text evicts the oldest', async () => {
    for (let i = 1; i <= 33; i += 1) await searchAnswering(`查询${i}`, GOOD);
    expect(vectors).toHaveLength(33);
    await searchAnswering('查询33', GOOD);
    await searchAnswering('查询2', GOOD);
    expect(vectors).toHaveLength(33);
    await searchAnswering('查询1', GOOD);
    expect(vectors).toHaveLength(34);
  });

  it('empties the cache when another user logs in', async () => {
    await searchAnswering('海边', GOOD);
    await searchAnswering('海边', GOOD);
    expect(vectors).toHaveLength(1);
    token = 'token-2';
    await searchAnswering('海边', GOOD);
    expect(vectors).toHaveLength(2);
    expect(vectors[1].token).toBe('token-2');
  });

  it('rejects with the backend text', async () => {
    fake.fail('search_sucai_materials', '素材数据库不可用');
    await expect(search({ query: 'x', libraryId: 'lib-b' })).rejects.toBe('素材数据库不可用');
  });
});

describe('searchable vector count', () => {
  it.each([
    [null, 3],
    ['lib-a', 3],
    ['lib-b', 0],
    ['gone', 0],
  ])('library %s has %d', (libraryId, expected) => {
    expect(searchableVectorCount(snapshot, libraryId)).toBe(expected);
  });
});
