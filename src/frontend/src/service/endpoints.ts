// One typed function per endpoint of the maker's service; screens reach the service only through
// these. Exports: createServiceApi, ServiceApi, ServiceApiDeps, bearerHeader, the answer types below.
import { ApiRequestError } from './apiError';
import { normalizeAppConfig, normalizeUpdateInfo, type AppConfig, type UpdateInfo } from './appConfig';
import type { RuntimePlatformQuery } from './platform';
import { UPDATE_LIMIT_MS, type ServiceTransport } from './request';

export interface CallOptions {
  signal?: AbortSignal | null;
  // Limit of one attempt in milliseconds (60 s when not given).
  timeoutMs?: number;
}

// Calls that send the login: the current token unless the caller names another one.
export interface BearerCallOptions extends CallOptions {
  token?: string;
}

export interface IdName {
  id: string | number;
  name: string;
}

// A preset of the online catalogue, as the service sends it (read by the preset screens).
export interface CatalogueEntry {
  id?: string | number;
  slug?: string;
  name?: string;
  status?: string;
  [field: string]: unknown;
}

export interface PresetFilterOptions {
  category_options?: IdName[];
  tags?: string[];
  topics?: { id: string | number; name: string; group_name?: string; tags?: string[] }[];
}

export type PresetSort = 'latest' | 'hot' | 'name';

export interface PresetPageQuery {
  page: number;
  sort: PresetSort;
  aiEditingReady?: boolean;
  keyword?: string;
  topicIds?: (string | number)[];
  tags?: string[];
}

export interface PresetPage {
  presets: CatalogueEntry[];
  pagination?: { page?: number; page_size?: number; total?: number };
}

export type TemplateKind = 'hot' | 'video';

export interface TemplateEntry {
  slug?: string;
  name?: string;
  cover_url?: string;
  preview_url?: string;
  orientation?: string;
  tags?: string[];
  template_config?: unknown;
  template_kind?: string;
  template_type?: string;
  sha256?: string;
  [field: string]: unknown;
}

export interface TemplateCatalogue {
  templates: TemplateEntry[];
  category_options?: IdName[];
}

export type DownloadType = 'preset' | 'hot_template' | 'video_template';
export type DownloadPurpose = 'normal' | 'ai_recommended';

export interface DownloadTicket {
  download_url?: string;
  sha256?: string;
}

export interface RuntimeDescriptor {
  enabled?: boolean;
  download_url?: string;
  sha256?: string;
  version?: string;
  size_bytes?: number;
}

export interface EmbeddingItem {
  id: string;
  text: string;
}

export interface EmbeddingsAnswer {
  provider?: string;
  model?: string;
  embeddings?: { id: string; embedding: number[] }[];
}

export interface SendCodeAnswer {
  success?: boolean;
  message?: string;
  error?: string;
  cooldown_seconds?: number;
  retry_after_seconds?: number;
  retry_after?: number;
}

export interface CurrentUser {
  user?: { phone?: string; invite_code?: string };
  referral?: { invite_code?: string; invitee_count?: number };
}

export interface LoginAnswer extends CurrentUser {
  access_token?: string;
}

export interface ShareUpload {
  id: string | number;
  original_name?: string;
  created_at?: string;
  is_original?: boolean;
  final_preset_slug?: string | null;
  status?: 'uploaded' | 'accepted' | 'rejected';
}

export interface PromotionSubmission {
  id: string | number;
  content_text?: string;
  image_urls?: string[];
  created_at?: string;
  status?: 'pending' | 'accepted' | 'rejected';
}

export const MAX_PROMOTION_IMAGES = 6;

export interface ServiceApiDeps {
  transport: ServiceTransport;
  // The current login token ("" when logged out).
  token: () => string;
  platform: RuntimePlatformQuery;
  random?: () => number;
}

export function bearerHeader(token: string): Record<string, string> {
  return token ? { Authorization: `Bearer ${token}` } : {};
}

const JSON_HEADERS = { 'Content-Type': 'application/json' };
const DOWNLOAD_KEYS = ['download_url', 'downloadUrl', 'package_url', 'packageUrl', 'zip_url', 'zipUrl'];

function listOf<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

// Drafts never reach a list.
function publishedOnly(presets: unknown): CatalogueEntry[] {
  return listOf<CatalogueEntry>(presets).filter(
    (entry) => entry !== null && typeof entry === 'object' && entry.status !== 'draft',
  );
}

// Package addresses come only from a download ticket, so a catalogue never carries them.
function withoutDownloadKeys(templates: unknown): TemplateEntry[] {
  return listOf<TemplateEntry>(templates)
    .filter((entry) => entry !== null && typeof entry === 'object')
    .map((entry) => {
      const copy: TemplateEntry = { ...entry };
      for (const key of DOWNLOAD_KEYS) delete copy[key];
      return copy;
    });
}

function objectOr(answer: unknown): Record<string, unknown> {
  return answer !== null && typeof answer === 'object' && !Array.isArray(answer) ? (answer as Record<string, unknown>) : {};
}

export function createServiceApi(deps: ServiceApiDeps) {
  const { transport, platform } = deps;
  const random = deps.random ?? Math.random;
  const everyBase = (path: string) => transport.baseUrls().map((base) => base + path);
  const call = (options: CallOptions) => ({ signal: options.signal, timeoutMs: options.timeoutMs });
  const bearer = (options: BearerCallOptions) => bearerHeader(options.token ?? deps.token());
  const requestId = (kind: string) => `sucai-${kind}-${transport.now()}-${random().toString(16).slice(2)}`;

  function embeddings(purpose: string, id: string, items: EmbeddingItem[], options: BearerCallOptions) {
    return transport.request<EmbeddingsAnswer>('/api/sucai/embeddings', {
      ...call(options),
      method: 'POST',
      headers: { ...JSON_HEADERS, ...bearer(options) },
      body: JSON.stringify({ request_id: id, purpose, items }),
    });
  }

  return {
    async fetchAppConfig(signal?: AbortSignal | null): Promise<AppConfig> {
      return normalizeAppConfig(await transport.catalogueFetch(everyBase('/api/app-config'), signal, 'app config'));
    },

    async fetchUpdateInfo(signal?: AbortSignal | null): Promise<UpdateInfo> {
      const runtime = await platform.get();
      const path = await platform.appendTo('/api/update');
      const answer = await transport.catalogueFetch(everyBase(path), signal, 'update info', { timeoutMs: UPDATE_LIMIT_MS });
      return normalizeUpdateInfo(answer, runtime.platform);
    },

    fetchPresetFilterOptions(options: CallOptions = {}): Promise<PresetFilterOptions> {
      return transport.catalogueFetch(everyBase('/api/presets/filter-options'), options.signal, 'preset filter options', {
        timeoutMs: options.timeoutMs,
      });
    },

    async fetchPresetPage(query: PresetPageQuery, options: CallOptions = {}): Promise<PresetPage> {
      const params = new URLSearchParams({ page: String(query.page), page_size: '50', sort: query.sort });
      if (query.aiEditingReady) params.set('ai_editing_ready', '1');
      const keyword = query.keyword?.trim() ?? '';
      if (keyword) params.set('keyword', keyword);
      if (query.topicIds?.length) params.set('topic', query.topicIds.join(','));
      if (query.tags?.length) params.set('tags', query.tags.join(','));
      const answer = objectOr(
        await transport.catalogueFetch(everyBase(`/api/presets?${params}`), options.signal, 'preset list', {
          timeoutMs: options.timeoutMs,
        }),
      );
      return { presets: publishedOnly(answer.presets), pagination: objectOr(answer.pagination) as PresetPage['pagination'] };
    },

    // The AI-editing-ready presets of one theme tag.
    async fetchThemePresets(tag: string, options: CallOptions = {}): Promise<CatalogueEntry[]> {
      const params = new URLSearchParams({ page: '1', page_size: '100', ai_editing_ready: '1', sort: 'latest', tags: tag });
      const answer = objectOr(await transport.request(`/api/presets?${params}`, call(options)));
      return publishedOnly(answer.presets);
    },

    async fetchTemplateCatalogue(kind: TemplateKind, category: string | null, options: CallOptions = {}): Promise<TemplateCatalogue> {
      const params = new URLSearchParams({ page: '1', page_size: '100' });
      if (category) params.set('category', category);
      const path = kind === 'hot' ? '/api/hot-templates' : '/api/video-templates';
      const answer = objectOr(await transport.request(`${path}?${params}`, call(options)));
      return { templates: withoutDownloadKeys(answer.templates), category_options: listOf<IdName>(answer.category_options) };
    },

    requestTemplateDownload(
      item: { type: DownloadType; slug: string; purpose?: DownloadPurpose },
      options: BearerCallOptions = {},
    ): Promise<DownloadTicket> {
      return transport.request('/api/templates/download', {
        ...call(options),
        method: 'POST',
        headers: { ...JSON_HEADERS, ...bearer(options) },
        body: JSON.stringify({ type: item.type, slug: item.slug, purpose: item.purpose ?? 'normal' }),
      });
    },

    async fetchAiRuntimeDescriptor(options: CallOptions = {}): Promise<RuntimeDescriptor> {
      return transport.request(await platform.appendTo('/api/app/ai-runtime'), call(options));
    },

    async fetchFfmpegRuntimeDescriptor(options: CallOptions = {}): Promise<RuntimeDescriptor> {
      return transport.request(await platform.appendTo('/api/app/ffmpeg-runtime'), call(options));
    },

    fetchLayoutRuntimeDescriptor(options: CallOptions = {}): Promise<RuntimeDescriptor> {
      return transport.request('/api/app/layout-runtime', call(options));
    },

    // The vector of one search text.
    requestSearchEmbedding(text: string, options: BearerCallOptions = {}): Promise<EmbeddingsAnswer> {
      return embeddings('script_query', requestId('search'), [{ id: 'manual-search', text }], options);
    },

    // The vectors of a batch of material texts.
    requestMaterialEmbeddings(items: EmbeddingItem[], options: BearerCallOptions = {}): Promise<EmbeddingsAnswer> {
      return embeddings('material_index', requestId('material'), items, options);
    },

    // An answer with `success` false fails like any refused request, so one mapping shows both.
    async sendSmsCode(phone: string, options: CallOptions = {}): Promise<SendCodeAnswer> {
      const answer = await transport.request<SendCodeAnswer>('/api/auth/sms/send-code', {
        signal: options.signal,
        method: 'POST',
        headers: JSON_HEADERS,
        body: JSON.stringify({ phone }),
      });
      const body = objectOr(answer);
      if (body.success === false) {
        const message = typeof body.message === 'string' && body.message ? body.message : '发送验证码失败，请稍后重试。';
        const code = typeof body.error === 'string' && body.error ? body.error : 'sms_send_failed';
        throw new ApiRequestError(message, 200, code, 0, body);
      }
      return answer;
    },

    smsLogin(form: { phone: string; code: string; inviteCode: string }, options: CallOptions = {}): Promise<LoginAnswer> {
      return transport.request('/api/auth/sms/login', {
        signal: options.signal,
        method: 'POST',
        headers: JSON_HEADERS,
        body: JSON.stringify({ phone: form.phone, code: form.code, invite_code: form.inviteCode }),
      });
    },

    fetchCurrentUser(options: BearerCallOptions = {}): Promise<CurrentUser> {
      return transport.request('/api/auth/me', { signal: options.signal, headers: bearer(options) });
    },

    // Tells the service the login ends; the local logout does not wait on it, so failures are dropped.
    async logoutRemote(options: BearerCallOptions = {}): Promise<void> {
      try {
        await transport.request('/api/auth/logout', { ...call(options), method: 'POST', headers: bearer(options) });
      } catch {
        // the service forgets the token by itself when it expires
      }
    },

    async fetchMyShareUploads(options: BearerCallOptions = {}): Promise<ShareUpload[]> {
      const answer = objectOr(
        await transport.request('/api/share-uploads/me?page=1&page_size=50', { ...call(options), headers: bearer(options) }),
      );
      return listOf<ShareUpload>(answer.uploads);
    },

    async fetchMyPromotionSubmissions(options: BearerCallOptions = {}): Promise<PromotionSubmission[]> {
      const answer = objectOr(
        await transport.request('/api/promotion-submissions/me?page=1&page_size=50', {
          ...call(options),
          headers: bearer(options),
        }),
      );
      return listOf<PromotionSubmission>(answer.submissions);
    },

    // Only the first six pictures are sent; the browser writes the multipart boundary itself.
    async submitPromotion(form: { contentText: string; images: File[] }, options: BearerCallOptions = {}): Promise<void> {
      const body = new FormData();
      body.append('content_text', form.contentText);
      for (const image of form.images.slice(0, MAX_PROMOTION_IMAGES)) body.append('images', image, image.name);
      await transport.request('/api/promotion-submissions', { ...call(options), method: 'POST', headers: bearer(options), body });
    },
  };
}

export type ServiceApi = ReturnType<typeof createServiceApi>;
