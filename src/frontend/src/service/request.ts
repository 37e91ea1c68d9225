// The two ways the page asks the maker's service: the request helper (every base URL in turn,
// JSON answers only) and the catalogue fetch (full URLs, first good JSON wins). Both end a request
// that runs past its limit as a time-out, so no spinner or gate waits forever.
// Exports: Clock, realClock, RequestOptions, CatalogueOptions, ServiceTransport, ServiceTransportDeps,
// createServiceTransport, DEFAULT_LIMIT_MS, TIMED_LIMIT_MS, UPDATE_LIMIT_MS, CONNECT_MESSAGE.
import { ApiRequestError, TIMEOUT_MESSAGE, isAbortError, retryAfterSeconds, type ApiErrorData } from './apiError';

export interface Clock {
  now(): number;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const realClock: Clock = {
  now: () => Date.now(),
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof globalThis.setTimeout>),
};

export const DEFAULT_LIMIT_MS = 60_000;
export const TIMED_LIMIT_MS = 15_000;
export const UPDATE_LIMIT_MS = 30_000;
export const CONNECT_MESSAGE = '无法连接服务，请稍后重试。';

export interface RequestOptions extends Omit<RequestInit, 'signal'> {
  signal?: AbortSignal | null;
  // Milliseconds before the attempt at one base URL counts as a time-out (paths below
  // /api/auth/sms/ and /api/auth/me always get 15 s).
  timeoutMs?: number;
}

export interface CatalogueOptions {
  timeoutMs?: number;
}

export interface ServiceTransportDeps {
  fetch: (input: string, init: RequestInit) => Promise<Response>;
  baseUrls: () => string[];
  clock?: Clock;
}

export interface ServiceTransport {
  request<T = unknown>(path: string, options?: RequestOptions): Promise<T>;
  catalogueFetch<T = unknown>(urls: string[], signal: AbortSignal | null | undefined, label: string, options?: CatalogueOptions): Promise<T>;
  baseUrls(): string[];
  now(): number;
}

const isAuthCodePath = (path: string) => path.startsWith('/api/auth/sms/');
const isTimedPath = (path: string) => isAuthCodePath(path) || path === '/api/auth/me';

// One attempt's abort controller: follows the caller's signal and aborts itself at the limit.
function limitedSignal(clock: Clock, caller: AbortSignal | null | undefined, limitMs: number) {
  const controller = new AbortController();
  const state = { timedOut: false };
  const follow = () => controller.abort(caller?.reason);
  if (caller?.aborted) controller.abort(caller.reason);
  else caller?.addEventListener('abort', follow);
  const timer = clock.setTimeout(() => {
    state.timedOut = true;
    controller.abort();
  }, limitMs);
  return {
    signal: controller.signal,
    timedOut: () => state.timedOut,
    release() {
      clock.clearTimeout(timer);
      caller?.removeEventListener('abort', follow);
    },
  };
}

const timeoutError = () => new ApiRequestError(TIMEOUT_MESSAGE, 0, 'request_timeout');

function nonEmptyText(value: unknown): string | undefined {
  return typeof value === 'string' && value !== '' ? value : undefined;
}

function asData(body: unknown): ApiErrorData {
  return body !== null && typeof body === 'object' && !Array.isArray(body) ? (body as ApiErrorData) : {};
}

export function createServiceTransport(deps: ServiceTransportDeps): ServiceTransport {
  const clock = deps.clock ?? realClock;

  async function attempt(base: string, path: string, options: RequestOptions, marks: { jsonAnswer: boolean }) {
    const { timeoutMs, signal, ...init } = options;
    const limitMs = isTimedPath(path) ? TIMED_LIMIT_MS : timeoutMs ?? DEFAULT_LIMIT_MS;
    const limit = limitedSignal(clock, signal, limitMs);
    try {
      const response = await deps.fetch(base + path, { ...init, signal: limit.signal });
      const contentType = response.headers.get('content-type') ?? '';
      const retryAfter = retryAfterSeconds(response.headers.get('retry-after'), clock.now());
      if (!contentType.toLowerCase().includes('application/json')) {
        throw new ApiRequestError(
          `API ${base} returned ${response.status} ${contentType || 'non-JSON response'}`,
          response.status,
          'invalid_response',
          retryAfter,
        );
      }
      marks.jsonAnswer = true;
      let body: unknown;
      try {
        body = JSON.parse(await response.text());
      } catch (error) {
        if (limit.timedOut() || isAbortError(error)) throw error;
        throw new ApiRequestError('服务器响应异常，请稍后重试。', response.status, 'invalid_response');
      }
      if (response.status < 200 || response.status > 299) {
        const data = asData(body);
        const errorText = nonEmptyText(data.error);
        throw new ApiRequestError(
          nonEmptyText(data.message) ?? errorText ?? `HTTP ${response.status}`,
          response.status,
          errorText ?? '',
          retryAfter,
          data,
        );
      }
      return body;
    } catch (error) {
      if (limit.timedOut()) throw timeoutError();
      if (error instanceof ApiRequestError) throw error;
      throw new ApiRequestError(error instanceof Error ? error.message : String(error), 0, 'network_error');
    } finally {
      limit.release();
    }
  }

  async function request<T>(path: string, options: RequestOptions = {}): Promise<T> {
    let remembered = new ApiRequestError(CONNECT_MESSAGE);
    for (const base of deps.baseUrls()) {
      const marks = { jsonAnswer: false };
      try {
        return (await attempt(base, path, options, marks)) as T;
      } catch (error) {
        const failure = error as ApiRequestError;
        // A JSON answer is the service's word, and a code must never be requested twice by one click.
        if (isAuthCodePath(path) || marks.jsonAnswer) throw failure;
        remembered = failure;
      }
    }
    throw remembered;
  }

  async function catalogueFetch<T>(
    urls: string[],
    signal: AbortSignal | null | undefined,
    label: string,
    options: CatalogueOptions = {},
  ): Promise<T> {
    let last: unknown = new Error(`Failed to load ${label}: no service address`);
    for (const url of urls) {
      const limit = limitedSignal(clock, signal, options.timeoutMs ?? DEFAULT_LIMIT_MS);
      try {
        const response = await deps.fetch(url, { method: 'GET', cache: 'no-store', signal: limit.signal });
        if (response.status < 200 || response.status > 299) throw new Error(`Failed to load ${label}: ${response.status}`);
        return JSON.parse(await response.text()) as T;
      } catch (error) {
        if (limit.timedOut()) {
          last = timeoutError();
        } else if (signal?.aborted) {
          throw isAbortError(error) ? error : (signal.reason ?? error);
        } else {
          last = error;
        }
      } finally {
        limit.release();
      }
    }
    throw last;
  }

  return { request, catalogueFetch, baseUrls: () => deps.baseUrls(), now: () => clock.now() };
}
