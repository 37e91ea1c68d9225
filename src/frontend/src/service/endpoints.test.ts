import { describe, expect, it } from 'vitest';
import { createFakeClock } from '../testing/fakeClock';
import { createFakeFetch, jsonResponse, type FakeRoute } from '../testing/fakeFetch';
import { ApiRequestError } from './apiError';
import { DEFAULT_APP_CONFIG } from './appConfig';
import { bearerHeader, createServiceApi, type ServiceApi } from './endpoints';
import { createRuntimePlatformQuery } from './platform';
import { createServiceTransport } from './request';

const BASE = 'https://svc.example';
const NOW_MS = 1_767_225_600_000;
const JSON_TYPE = { 'Content-Type': 'application/json' };
const BEARER = { Authorization: 'Bearer tok-1' };

function setup(routes: Record<string, FakeRoute> = { [`${BASE}/*`]: () => jsonResponse({}) }, token = 'tok-1') {
  const fetch = createFakeFetch(routes);
  const clock = createFakeClock(NOW_MS);
  let asked = 0;
  const platform = createRuntimePlatformQuery(async () => {
    asked += 1;
    return { platform: 'linux', arch: 'x86_64' };
  });
  const api = createServiceApi({
    transport: createServiceTransport({ fetch, baseUrls: () => [BASE], clock }),
    token: () => token,
    platform,
    random: () => 0.6875,
  });
  return { api, fetch, asked: () => asked };
}

interface Expected {
  url: string;
  method?: string;
  headers?: Record<string, string>;
  body?: unknown;
  cache?: string;
}

describe('endpoint wire forms', () => {
  const cases: { name: string; call: (api: ServiceApi) => Promise<unknown>; expected: Expected }[] = [
    { name: 'app config', call: (api) => api.fetchAppConfig(), expected: { url: `${BASE}/api/app-config`, method: 'GET', cache: 'no-store' } },
    { name: 'update info', call: (api) => api.fetchUpdateInfo(), expected: { url: `${BASE}/api/update?platform=linux&arch=x86_64`, method: 'GET', cache: 'no-store' } },
    { name: 'preset filter options', call: (api) => api.fetchPresetFilterOptions(), expected: { url: `${BASE}/api/presets/filter-options`, method: 'GET', cache: 'no-store' } },
    {
      name: 'preset page with only the required query',
      call: (api) => api.fetchPresetPage({ page: 2, sort: 'hot', keyword: '   ', topicIds: [], tags: [] }),
      expected: { url: `${BASE}/api/presets?page=2&page_size=50&sort=hot`, method: 'GET', cache: 'no-store' },
    },
    {
      name: 'preset page with every filter',
      call: (api) => api.fetchPresetPage({ page: 1, sort: 'latest', aiEditingReady: true, keyword: ' 字幕 ', topicIds: [3, 'b'], tags: ['综艺', '口播'] }),
      expected: {
        url: `${BASE}/api/presets?page=1&page_size=50&sort=latest&ai_editing_ready=1&keyword=${encodeURIComponent('字幕')}&topic=${encodeURIComponent('3,b')}&tags=${encodeURIComponent('综艺,口播')}`,
      },
    },
    {
      name: 'theme presets',
      call: (api) => api.fetchThemePresets('美食'),
      expected: { url: `${BASE}/api/presets?page=1&page_size=100&ai_editing_ready=1&sort=latest&tags=${encodeURIComponent('美食')}`, headers: {} },
    },
    { name: 'hot templates without category', call: (api) => api.fetchTemplateCatalogue('hot', null), expected: { url: `${BASE}/api/hot-templates?page=1&page_size=100` } },
    { name: 'video templates of a category', call: (api) => api.fetchTemplateCatalogue('video', 'vlog'), expected: { url: `${BASE}/api/video-templates?page=1&page_size=100&category=vlog` } },
    {
      name: 'template download, purpose normal by default',
      call: (api) => api.requestTemplateDownload({ type: 'hot_template', slug: 's-1' }),
      expected: { url: `${BASE}/api/templates/download`, method: 'POST', headers: { ...JSON_TYPE, ...BEARER }, body: { type: 'hot_template', slug: 's-1', purpose: 'normal' } },
    },
    {
      name: 'template download for the AI recommendation, with another token',
      call: (api) => api.requestTemplateDownload({ type: 'preset', slug: 'p', purpose: 'ai_recommended' }, { token: 'other' }),
      expected: { url: `${BASE}/api/templates/download`, headers: { ...JSON_TYPE, Authorization: 'Bearer other' }, body: { type: 'preset', slug: 'p', purpose: 'ai_recommended' } },
    },
    { name: 'AI runtime descriptor', call: (api) => api.fetchAiRuntimeDescriptor(), expected: { url: `${BASE}/api/app/ai-runtime?platform=linux&arch=x86_64` } },
    { name: 'FFmpeg runtime descriptor', call: (api) => api.fetchFfmpegRuntimeDescriptor(), expected: { url: `${BASE}/api/app/ffmpeg-runtime?platform=linux&arch=x86_64` } },
    { name: 'layout runtime descriptor', call: (api) => api.fetchLayoutRuntimeDescriptor(), expected: { url: `${BASE}/api/app/layout-runtime` } },
    {
      name: 'search embedding',
      call: (api) => api.requestSearchEmbedding('海边日落'),
      expected: {
        url: `${BASE}/api/sucai/embeddings`,
        method: 'POST',
        headers: { ...JSON_TYPE, ...BEARER },
        body: { request_id: `sucai-search-${NOW_MS}-b`, purpose: 'script_query', items: [{ id: 'manual-search', text: '海边日落' }] },
      },
    },
    {
      name: 'material embeddings',
      call: (api) => api.requestMaterialEmbeddings([{ id: 'm1', text: 'a' }]),
      expected: { url: `${BASE}/api/sucai/embeddings`, body: { request_id: `sucai-material-${NOW_MS}-b`, purpose: 'material_index', items: [{ id: 'm1', text: 'a' }] } },
    },
    {
      name: 'send code, no bearer',
      call: (api) => api.sendSmsCode('13800000000'),
      expected: { url: `${BASE}/api/auth/sms/send-code`, method: 'POST', headers: JSON_TYPE, body: { phone: '13800000000' } },
    },
    {
      name: 'SMS login',
      call: (api) => api.smsLogin({ phone: '13800000000', code: '1234', inviteCode: '' }),
      expected: { url: `${BASE}/api/auth/sms/login`, method: 'POST', headers: JSON_TYPE, body: { phone: '13800000000', code: '1234', invite_code: '' } },
    },
    { name: 'current user', call: (api) => api.fetchCurrentUser(), expected: { url: `${BASE}/api/auth/me`, headers: BEARER } },
    { name: 'remote logout', call: (api) => api.logoutRemote({ token: 'old' }), expected: { url: `${BASE}/api/auth/logout`, method: 'POST', headers: { Authorization: 'Bearer old' } } },
    { name: 'my share uploads', call: (api) => api.fetchMyShareUploads(), expected: { url: `${BASE}/api/share-uploads/me?page=1&page_size=50`, headers: BEARER } },
    { name: 'my promotion submissions', call: (api) => api.fetchMyPromotionSubmissions(), expected: { url: `${BASE}/api/promotion-submissions/me?page=1&page_size=50`, headers: BEARER } },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { api, fetch } = setup();
      await c.call(api);
      expect(fetch.requests).toHaveLength(1);
      const { url, init } = fetch.requests[0];
      expect(url).toBe(c.expected.url);
      if (c.expected.method) expect(init.method ?? 'GET').toBe(c.expected.method);
      if (c.expected.headers) expect(init.headers ?? {}).toEqual(c.expected.headers);
      if (c.expected.body) expect(JSON.parse(init.body as string)).toEqual(c.expected.body);
      if (c.expected.cache) expect(init.cache).toBe(c.expected.cache);
    });
  }

  it('sends no bearer header without a login', async () => {
    const { api, fetch } = setup(undefined, '');
    await api.fetchCurrentUser();
    expect(fetch.requests[0].init.headers).toEqual({});
    expect(bearerHeader('')).toEqual({});
  });

  it('asks the runtime platform once for every descriptor and update request', async () => {
    const { api, asked } = setup();
    await Promise.all([api.fetchAiRuntimeDescriptor(), api.fetchFfmpegRuntimeDescriptor(), api.fetchUpdateInfo()]);
    expect(asked()).toBe(1);
  });

  it('sends the promotion form as multipart with at most six named images', async () => {
    const { api, fetch } = setup();
    const images = Array.from({ length: 7 }, (_, i) => new File([`img${i}`], `shot-${i}.png`, { type: 'image/png' }));
    await api.submitPromotion({ contentText: '抖音 @墨岚', images });
    const { url, init } = fetch.requests[0];
    expect(url).toBe(`${BASE}/api/promotion-submissions`);
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual(BEARER);
    const form = init.body as FormData;
    expect(form.get('content_text')).toBe('抖音 @墨岚');
    expect((form.getAll('images') as File[]).map((file) => file.name)).toEqual(images.slice(0, 6).map((file) => file.name));
  });
});

describe('endpoint answers', () => {
  it('normalises the app config and the update info', async () => {
    const { api } = setup({
      [`${BASE}/api/app-config`]: jsonResponse({ about: { ad: { title: '' } }, app: { homepage_url: 'https://h.example' } }),
      [`${BASE}/api/update*`]: jsonResponse({ enabled: true, latest_version: '0.3.0', downloads: { linux: { url: 'https://d.example/k.zip' } } }),
    });
    expect(await api.fetchAppConfig()).toEqual({ ...DEFAULT_APP_CONFIG, websiteUrl: 'https://h.example' });
    expect(await api.fetchUpdateInfo()).toMatchObject({ enabled: true, latestVersion: '0.3.0', downloadUrl: 'https://d.example/k.zip', fileName: 'k.zip' });
  });

  it('drops draft presets from both preset lists', async () => {
    const presets = [{ id: 1, status: 'published' }, { id: 2, status: 'draft' }, { id: 3 }, null];
    const { api } = setup({ [`${BASE}/api/presets*`]: jsonResponse({ presets, pagination: { page: 1, page_size: 50, total: 3 } }) });
    expect((await api.fetchPresetPage({ page: 1, sort: 'latest' })).presets.map((p) => p.id)).toEqual([1, 3]);
    expect((await api.fetchThemePresets('x')).map((p) => p.id)).toEqual([1, 3]);
  });

  it('strips package addresses from template catalogues', async () => {
    const template = { slug: 't', name: 'T', download_url: 'a', downloadUrl: 'b', package_url: 'c', packageUrl: 'd', zip_url: 'e', zipUrl: 'f', sha256: 'h' };
    const { api } = setup({ [`${BASE}/api/hot-templates*`]: jsonResponse({ templates: [template], category_options: [{ id: 'c', name: '类' }] }) });
    expect(await api.fetchTemplateCatalogue('hot', null)).toEqual({ templates: [{ slug: 't', name: 'T', sha256: 'h' }], category_options: [{ id: 'c', name: '类' }] });
  });

  const sendFailures: [string, unknown, Partial<ApiRequestError>][] = [
    ['success false without message', { success: false }, { message: '发送验证码失败，请稍后重试。', status: 200, code: 'sms_send_failed' }],
    ['success false with its texts', { success: false, message: '手机号无效', error: 'bad_phone' }, { message: '手机号无效', status: 200, code: 'bad_phone' }],
  ];
  for (const [name, body, expected] of sendFailures) {
    it(`send code: ${name} fails`, async () => {
      const { api } = setup({ [`${BASE}/api/auth/sms/send-code`]: jsonResponse(body) });
      await expect(api.sendSmsCode('1')).rejects.toMatchObject({ name: 'ApiRequestError', ...expected });
    });
  }

  it('ignores a failing remote logout', async () => {
    const { api } = setup({ [`${BASE}/api/auth/logout`]: jsonResponse({ error: 'x' }, 500) });
    await expect(api.logoutRemote()).resolves.toBeUndefined();
  });
});
